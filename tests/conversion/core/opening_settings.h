#pragma once

// The output bar's fields as the page opens them, with one format chosen: what
// a user who only picks a format hands the run. The AVI compressor boxes stay
// unchecked, as before the first activation fills their lists.

#include "conversion/core/conversion_controller.h"
#include "conversion/core/format_table.h"

namespace chtest {

inline conversion::FormatSettings openingSettings(int formatIndex) {
    const conversion::PanelDefaults d = conversion::panelDefaults();
    const auto text = [](int value) { return QString::number(value); };
    conversion::FormatSettings s;
    s.formatIndex = formatIndex;
    s.width = text(d.widthPx);
    s.height = text(d.heightPx);
    s.frameRate = text(d.frameRate);
    s.mpegAudioBitrate = text(d.mpegAudioBitrate);
    s.mpegAudioChannels = text(d.mpegAudioChannels);
    s.mpegAudioSampleRate = text(d.mpegAudioSampleRateHz);
    s.mpegVideoBitrate = text(d.mpegVideoBitrate);
    s.threeGpAudioCodec = d.threeGpAudioCodec;
    s.threeGpVideoCodec = d.threeGpVideoCodec;
    s.threeGpAudioSampleRate = text(d.threeGpAudioSampleRateHz);
    s.threeGpVideoBitrate = text(d.threeGpVideoBitrate);
    s.flvAudioBitrate = text(d.flvAudioBitrate);
    s.flvAudioChannels = text(d.flvAudioChannels);
    s.flvAudioSampleRate = text(d.flvAudioSampleRateHz);
    s.flvVideoBitrate = text(d.flvVideoBitrate);
    s.wavSampleSizeIndex = d.wavSampleSizeIndex;
    s.wavChannels = text(d.wavChannels);
    s.wavSampleRate = text(d.wavSampleRateHz);
    s.mp3Bitrate = text(d.mp3BitrateKbps);
    s.mp3Channels = text(d.mp3Channels);
    s.mp3SampleRate = text(d.mp3SampleRateHz);
    s.videoQuality = d.videoQualityIndex;
    s.videoBitrate = text(d.videoBitrateKbps);
    s.videoAudioBitrate = text(d.audioBitrateKbps);
    s.soundBitrate = text(d.audioBitrateKbps);
    return s;
}

inline conversion::FormatSettings openingSettings(const char* formatName) {
    int index = conversion::kDefaultOutputFormatIndex;
    for (int i = 0; conversion::outputFormatAt(i) != nullptr; ++i) {
        if (QLatin1String(conversion::outputFormatAt(i)->displayText) ==
            QLatin1String(formatName)) {
            index = i;
        }
    }
    return openingSettings(index);
}

} // namespace chtest
