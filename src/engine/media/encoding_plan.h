#pragma once

// OutputSettings -> the concrete encoding: muxer, encoders, sizes, rates and
// options. Every value a format cannot take is replaced here by the nearest one
// it can, so a render never fails on a setting the user could type.

#include "output_settings.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace media {

struct Fraction {
    int num = 0;
    int den = 1;
    double value() const { return den != 0 ? double(num) / den : 0.0; }
    bool operator==(const Fraction&) const = default;
};

using OptionList = std::vector<std::pair<std::string, std::string>>;

struct VideoPlan {
    std::string encoder; // FFmpeg encoder name; empty = the output has no picture
    int widthPx = 0;
    int heightPx = 0;
    Fraction frameRate;
    Fraction pixelAspect{1, 1}; // shape of one output pixel (1:1 = square)
    std::string pixelFormat;    // FFmpeg pixel format name
    int64_t bitRate = 0;        // bit/s; 0 = the encoder's own choice
    int64_t maxRate = 0;
    int64_t minRate = 0;
    int bufferSizeBits = 0;
    int gopSize = 0;           // 0 = encoder default
    int maxBFrames = -1;       // -1 = encoder default
    int refs = 0;              // 0 = encoder default
    int fixedQuality = 0;      // quantiser scale 1..31 instead of a bit rate; 0 = off
    OptionList encoderOptions; // the encoder's private options
    std::string codecTag;      // four characters the container writes; empty = its own
};

struct AudioPlan {
    std::string encoder; // empty = the output has no sound
    int sampleRateHz = 0;
    int channels = 0;
    int64_t bitRate = 0; // bit/s; 0 = the encoder's own choice
    std::string sampleFormat;
    OptionList encoderOptions;
};

struct EncodingPlan {
    std::string muxer;
    VideoPlan video;
    AudioPlan audio;
    OptionList muxerOptions;
    bool bitexact = false;
    // No encoder at all: the sources' picture and sound packets are copied as
    // they are (video and audio say nothing then).
    bool copyStreams = false;
    // The sound is copied instead of encoded when every source's sound already
    // is what audio.encoder would make (and the output has no picture).
    std::string copiedSoundCodec;
    std::string error; // non-empty: these settings cannot be written at all
};

// The output kinds whose picture size and rate are the user's values (MPEG 1/2,
// AVI, QT, RM, FLV, 3GP, and today's video outputs); the disc and device
// formats fix their own, and the copy and sound-only outputs have none to set.
bool takesUserPicture(OutputKind kind);

// The AV1 encoder this FFmpeg has: libsvtav1 when built in, else libaom-av1;
// empty when neither is.
std::string av1Encoder();

// Pure: looks up encoder capabilities but touches no file. sourceAspect is the
// display aspect (width / height) of the timeline's first picture, 0 when unknown;
// the formats that choose between a 4:3 and a 16:9 frame (DVD, PSP) use it.
// sourceSampleRateHz is the first sound's rate, 0 when unknown: today's
// outputs keep it where their sound codec can carry it.
EncodingPlan planEncoding(const OutputSettings& settings, double sourceAspect = 0.0,
                          int sourceSampleRateHz = 0);

// Where a picture goes inside the output frame: scaled to widthPx x heightPx,
// placed at xPx, yPx, the rest black (letterbox or pillarbox). Keeps the picture's
// shape given both pixel shapes; sizes and offsets are even.
struct PictureFit {
    int widthPx = 0;
    int heightPx = 0;
    int xPx = 0;
    int yPx = 0;
};
PictureFit fitPicture(int srcWidthPx, int srcHeightPx, Fraction srcPixelAspect, int dstWidthPx,
                      int dstHeightPx, Fraction dstPixelAspect);

// The nearest of the eight frame rates MPEG-1 and MPEG-2 streams may carry.
Fraction nearestMpegFrameRate(double fps);

// The nearest size H.263 can code (128x96, 176x144, 352x288, 704x576, 1408x1152).
std::pair<int, int> nearestH263Size(int widthPx, int heightPx);

} // namespace media
