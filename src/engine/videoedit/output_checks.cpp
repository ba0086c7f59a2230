/*
 * Checks output settings before a save and brings a WMV profile file into them. readWmvProfileFile
 * loads the named file, takeWmvProfile copies the loaded profile in, and both end in
 * checkOutputSettings, which returns an empty QString when the settings can be written or else the
 * first problem it finds.
 */
#include "output_checks.h"

#include "media/encoding_plan.h"

namespace videoedit {

namespace {

QString fromStd(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

QString checkOutputSettings(const media::OutputSettings& s) {
    if (s.kind == media::OutputKind::Wav && s.wavSampleSizeCode != 1 && s.wavSampleSizeCode != 2) {
        return QString("sample size code %1 is neither 1 (8 bit) nor 2 (16 bit)")
            .arg(s.wavSampleSizeCode);
    }
    if (media::takesUserPicture(s.kind)) {
        if (s.widthPx <= 0 || s.heightPx <= 0) {
            return QString("picture size %1x%2 is not valid").arg(s.widthPx).arg(s.heightPx);
        }
        // !(x > 0) also rejects a NaN frame rate.
        if (!(s.frameRate > 0)) {
            return QString("frame rate %1 is not valid").arg(s.frameRate);
        }
    }
    // A profile still to be read is checked once it has been.
    if (s.kind == media::OutputKind::Wmv && s.wmvProfileFile.empty()) {
        const std::string problem = media::wmvProfileProblem(s.wmvProfile);
        if (!problem.empty()) {
            return QString("WMV profile \"%1\" cannot be written: %2")
                .arg(fromStd(s.wmvProfile.name), fromStd(problem));
        }
    }
    return {};
}

// On a failed load the settings stay as they were, and the load's message, already led by the
// file's path, is returned.
QString takeWmvProfile(media::OutputSettings& s, const media::WmvProfileLoad& load) {
    if (!load.ok) {
        return fromStd(load.error);
    }
    s.wmvProfile = load.profile;
    s.wmvProfileFile.clear(); // read once: the save takes the profile itself
    return checkOutputSettings(s);
}

QString readWmvProfileFile(media::OutputSettings& s) {
    if (s.kind != media::OutputKind::Wmv || s.wmvProfileFile.empty()) {
        return {};
    }
    return takeWmvProfile(s, media::loadWmvProfileFile(s.wmvProfileFile));
}

} // namespace videoedit
