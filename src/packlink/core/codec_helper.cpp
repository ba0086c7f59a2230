/*
 * Runs the codec helper's steps through the callbacks it is given. start shows the prompt, then
 * opens the codec page. windowSeen closes the window. openCodecPage opens the page again, then
 * closes the window.
 */
#include "codec_helper.h"

#include <utility>

namespace packlink {

CodecHelper::CodecHelper(QString codecPageAddress, CodecHelperServices services)
    : codecPageAddress_(std::move(codecPageAddress)), services_(std::move(services)) {}

void CodecHelper::start() {
    services_.showMessage(kTitle, kPrompt);
    services_.openAddress(codecPageAddress_);
}

void CodecHelper::windowSeen() {
    services_.closeWindow();
}

void CodecHelper::openCodecPage() {
    services_.openAddress(codecPageAddress_);
    services_.closeWindow();
}

} // namespace packlink
