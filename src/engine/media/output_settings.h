#pragma once

// What a save is asked to produce, in plain values: the conversion run fills it
// from the page's fields (compressor indexes and profile names resolved), the
// control surface (videoedit/) reads a profile file it names, and the renderer
// turns it into a concrete encoding plan.

#include <string>

namespace media {

// The output-type codes 0..15 keep the control's numbering; Wav and Mp3 are the
// two audio-only save methods, which have no code of their own. Zune output is
// Wmv with the Zune profile (the converter's format table says so once). The
// codes from 200 on are today's outputs: H.264, H.265, VP9 and AV1 in MP4 or
// WebM, the source's streams copied into MKV or MP4, and sound only.
enum class OutputKind {
    VcdNtsc = 0,
    VcdPal = 1,
    SvcdNtsc = 2,
    SvcdPal = 3,
    DvdNtsc = 4,
    DvdPal = 5,
    Mpeg1 = 6,
    Mpeg2 = 7,
    Avi = 8,
    Wmv = 9,
    QuickTime = 10,
    RealMedia = 11,
    IPod = 12,
    Psp = 13,
    Flv = 14,
    ThreeGp = 15,
    Wav = 100,
    Mp3 = 101,
    Mp4H264 = 200,
    Mp4H265 = 201,
    WebmVp9 = 202,
    Av1Mp4 = 203,
    Av1Webm = 204,
    KeepMkv = 205, // no re-encoding: the streams copied as they are
    KeepMp4 = 206,
    M4a = 207, // AAC; the source's AAC copied when it can be
    Opus = 208,
    Flac = 209,
};

// How today's video outputs choose their size: a constant quality or a bit rate.
enum class VideoQuality { High = 0, Medium = 1, Small = 2, Bitrate = 3 };

// A WMV profile, whether a built-in one or read from a profile file.
struct WmvProfile {
    std::string name;
    int widthPx = 320;
    int heightPx = 240;
    double frameRate = 25.0;
    int videoBitrate = 768000; // bit/s
    int audioSampleRateHz = 44100;
    int audioChannels = 2;
    int audioBitrate = 128000; // bit/s
};

struct OutputSettings {
    OutputKind kind = OutputKind::Avi;

    // Picture size and rate for the formats that take the user's values
    // (MPEG 1/2, AVI, QT, RM, FLV, 3GP); the disc and device formats fix their own.
    int widthPx = 320;
    int heightPx = 240;
    double frameRate = 25.0;

    // AVI: FFmpeg encoder names. Empty video encoder = uncompressed 24-bit RGB;
    // empty audio encoder = 16-bit PCM.
    std::string aviVideoEncoder = "mjpeg";
    std::string aviAudioEncoder = "pcm_s16le";

    // WMV (Zune included). A profile file named here is read when the save starts and
    // replaces wmvProfile; empty: wmvProfile as it stands.
    WmvProfile wmvProfile;
    std::string wmvProfileFile;

    // FLV panel.
    int flvAudioBitrate = 128000;
    int flvAudioChannels = 2;
    int flvAudioSampleRateHz = 44100;
    int flvVideoBitrate = 512000;

    // MPEG panel (MPEG 1 and MPEG 2).
    int mpegAudioBitrate = 224000;
    int mpegAudioChannels = 2;
    int mpegAudioSampleRateHz = 44100;
    int mpegVideoBitrate = 4600000;

    // 3GP panel: audio 0 AAC, 1 AMR-NB; video 0 MPEG-4, 1 H.263.
    int threeGpAudioCodec = 0;
    int threeGpVideoCodec = 0;
    int threeGpAudioSampleRateHz = 22050;
    int threeGpVideoBitrate = 4600000;

    // SaveWAV: sample size code 1 = 8 bit, 2 = 16 bit.
    int wavChannels = 2;
    int wavSampleRateHz = 44100;
    int wavSampleSizeCode = 2;

    // SaveMP3.
    int mp3SampleRateHz = 44100;
    int mp3BitrateKbps = 128;
    int mp3Channels = 2;

    // Today's outputs (H.264, H.265, VP9, AV1): picture size and rate as above.
    VideoQuality videoQuality = VideoQuality::Medium;
    int videoBitrateKbps = 2500; // with VideoQuality::Bitrate
    int audioBitrateKbps = 128;  // their AAC or Opus sound, and M4A and Opus files
    // "Fit in": the file's size at most this many megabytes (10^6 bytes), and
    // within 3% under it; the video bit rate follows from the length and the
    // sound's bit rate, in two passes. 0: off (the quality above counts).
    double fitSizeMB = 0;

    // Encoder and filter threads; 0 lets FFmpeg choose.
    int threads = 0;
};

} // namespace media
