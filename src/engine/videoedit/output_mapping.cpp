/*
 * Turns the control's property values and one save request into media::OutputSettings, then checks
 * them. resolveOutputSettings copies the fields every format shares. The request's method then
 * picks the kind: WAV and MP3 take their audio fields from the request, while Save maps the output
 * type code, the AVI compressor indexes and the WMV profile. Last it runs completeOutputSettings,
 * which checks the settings and then reads a named WMV profile file, checking again once the
 * loaded profile is in place. The first error found is returned as the reason, with ok false.
 */
#include "output_mapping.h"

#include "media/compressors.h"
#include "media/encoding_plan.h"
#include "media/wmv_profiles.h"

namespace videoedit {

namespace {

QString fromStd(const std::string& s) {
    return QString::fromStdString(s);
}

// The upper bound shown is count minus one: index 7 in a list of 5 gives "video compressor 7 is
// not in the list (0 to 4)", and an empty list shows "0 to -1".
QString outOfRange(const char* what, int index, size_t count) {
    return QString("%1 %2 is not in the list (0 to %3)")
        .arg(what)
        .arg(index)
        .arg(static_cast<int>(count) - 1);
}

// Picks the WMV profile: a custom file when it was set last and is not empty
// (read when the save starts), otherwise the system profile by index.
bool resolveWmvProfile(const VideoEditProperties& p, media::OutputSettings& s, QString& error) {
    // Only the file name is stored here and the profile keeps its default; readWmvProfileFile
    // reads the file later through completeOutputSettings.
    if (p.wmvCustomFileWins && !p.wmvCustomFileName.isEmpty()) {
        s.wmvProfileFile = p.wmvCustomFileName.toStdString();
        return true;
    }
    const auto& system = media::systemWmvProfiles();
    if (p.wmvProfile < 0 || p.wmvProfile >= static_cast<int>(system.size())) {
        error = outOfRange("WMV profile", p.wmvProfile, system.size());
        return false;
    }
    s.wmvProfile = system[p.wmvProfile];
    return true;
}

// The Save method's properties: output type, AVI compressors, WMV profile.
QString resolveSaveProperties(const VideoEditProperties& p, media::OutputSettings& s) {
    // The check accepts every code from the first kind to the last, so it holds only while
    // OutputKind codes run without gaps from VcdNtsc to ThreeGp.
    if (p.outputType < static_cast<int>(media::OutputKind::VcdNtsc) ||
        p.outputType > static_cast<int>(media::OutputKind::ThreeGp)) {
        return QString("output type %1 is unknown (0 to 15)").arg(p.outputType);
    }
    s.kind = static_cast<media::OutputKind>(p.outputType);

    if (s.kind == media::OutputKind::Avi) {
        const auto& video = media::aviVideoCompressors();
        const auto& audio = media::aviAudioCompressors();
        if (p.useVideoCompressor) {
            if (p.videoCompressor < 0 || p.videoCompressor >= static_cast<int>(video.size())) {
                return outOfRange("video compressor", p.videoCompressor, video.size());
            }
            s.aviVideoEncoder = video[p.videoCompressor].encoderName;
        } else {
            // With no video compressor, 24 is the only sample size accepted, and the cleared
            // encoder name stands for uncompressed output.
            if (p.videoSampleSize != 24) {
                return QString("uncompressed video takes 24-bit samples, not %1")
                    .arg(p.videoSampleSize);
            }
            s.aviVideoEncoder.clear(); // uncompressed 24-bit RGB
        }
        if (p.useAudioCompressor) {
            if (p.audioCompressor < 0 || p.audioCompressor >= static_cast<int>(audio.size())) {
                return outOfRange("audio compressor", p.audioCompressor, audio.size());
            }
            s.aviAudioEncoder = audio[p.audioCompressor].encoderName;
        } else {
            // With no audio compressor, AVI sound is written as 16-bit little-endian PCM.
            s.aviAudioEncoder = "pcm_s16le";
        }
    } else if (s.kind == media::OutputKind::Wmv) {
        QString error;
        if (!resolveWmvProfile(p, s, error)) {
            return error;
        }
    }
    return {};
}

} // namespace

SettingsResolution resolveOutputSettings(const VideoEditProperties& p, const SaveRequest& request) {
    SettingsResolution r;
    media::OutputSettings& s = r.settings;
    // The lambda returns a copy of r, so the settings filled so far travel with the error.
    auto fail = [&r](const QString& why) {
        r.ok = false;
        r.error = why;
        return r;
    };

    // These fields are copied for every method; the WAV and MP3 cases below add only what the
    // request carries.
    s.widthPx = p.outputFileWidthPx;
    s.heightPx = p.outputFileHeightPx;
    s.frameRate = p.frameRate;
    s.flvAudioBitrate = p.flvAudioBitrate;
    s.flvAudioChannels = p.flvAudioChannels;
    s.flvAudioSampleRateHz = p.flvAudioSampleRate;
    s.flvVideoBitrate = p.flvVideoBitrate;
    s.mpegAudioBitrate = p.mpegAudioBitrate;
    s.mpegAudioChannels = p.mpegAudioChannels;
    s.mpegAudioSampleRateHz = p.mpegAudioSampleRate;
    s.mpegVideoBitrate = p.mpegVideoBitrate;
    s.threeGpAudioCodec = p.video3GPAudioCodec;
    s.threeGpVideoCodec = p.video3GPVideoCodec;
    s.threeGpAudioSampleRateHz = p.video3GPAudioSampleRate;
    s.threeGpVideoBitrate = p.video3GPVideoBitrate;
    s.threads = p.threads;

    switch (request.method) {
    case SaveRequest::Method::Wav:
        s.kind = media::OutputKind::Wav;
        s.wavChannels = request.channels;
        s.wavSampleRateHz = request.sampleRateHz;
        s.wavSampleSizeCode = request.sampleSizeCode;
        break;
    case SaveRequest::Method::Mp3:
        s.kind = media::OutputKind::Mp3;
        s.mp3SampleRateHz = request.sampleRateHz;
        s.mp3BitrateKbps = request.bitrateKbps;
        s.mp3Channels = request.channels;
        break;
    case SaveRequest::Method::Save:
        // Only the Save method can fail here, on a bad type code, compressor index or profile
        // index.
        if (const QString error = resolveSaveProperties(p, s); !error.isEmpty()) {
            return fail(error);
        }
        break;
    }
    if (const QString error = completeOutputSettings(s); !error.isEmpty()) {
        return fail(error);
    }
    r.ok = true;
    return r;
}

QString checkOutputSettings(const media::OutputSettings& s) {
    // Only codes 1 and 2 pass, so a request with code 0 or 16 is refused before any file is
    // written.
    if (s.kind == media::OutputKind::Wav && s.wavSampleSizeCode != 1 && s.wavSampleSizeCode != 2) {
        return QString("sample size code %1 is neither 1 (8 bit) nor 2 (16 bit)")
            .arg(s.wavSampleSizeCode);
    }
    // The picture checks apply only to kinds for which takesUserPicture is true. A NaN frame rate
    // also fails, because !(NaN > 0) is true.
    if (media::takesUserPicture(s.kind)) {
        if (s.widthPx <= 0 || s.heightPx <= 0) {
            return QString("picture size %1x%2 is not valid").arg(s.widthPx).arg(s.heightPx);
        }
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

QString readWmvProfileFile(media::OutputSettings& s) {
    if (s.kind != media::OutputKind::Wmv || s.wmvProfileFile.empty()) {
        return {};
    }
    media::WmvProfileLoad load = media::loadWmvProfileFile(s.wmvProfileFile);
    if (!load.ok) {
        return fromStd(load.error);
    }
    s.wmvProfile = load.profile;
    // Clearing the name makes the check below test the loaded profile instead of skipping it. A
    // second call then returns empty without reading the file again.
    s.wmvProfileFile.clear(); // read once: the save takes the profile itself
    return checkOutputSettings(s);
}

QString completeOutputSettings(media::OutputSettings& s) {
    // The check runs first, so a bad size or rate is reported without opening the profile file.
    if (QString error = checkOutputSettings(s); !error.isEmpty()) {
        return error;
    }
    return readWmvProfileFile(s);
}

} // namespace videoedit
