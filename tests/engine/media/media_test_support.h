#pragma once

// Shared by the media engine tests: fixture clips made once with the ffmpeg
// command, a reader that measures an output with libavformat, and small helpers.

#include <filesystem>
#include <string>
#include <vector>

namespace mediatest {

// The folder holding the fixture clips, made on first use (once per build tree,
// shared by every test process). Clips:
//   a.mp4        2 s, 160x120, 25 fps H.264 + AAC 44100 Hz stereo
//   b.avi        2 s, 176x144, 30 fps MPEG-4 + PCM 22050 Hz, 2 channels without a layout
//   wide.mp4     2 s, 320x180 (16:9), 24 fps H.264, no sound
//   tone.wav     2 s, 48000 Hz mono PCM, no picture
//   marked.mp4   4 s, 160x120, 25 fps + 32000 Hz mono: white and a tone from 1 s to 3 s,
//                black and silence outside; key frames every 10 pictures, B-frames
//   late-sound.flv  as marked.mp4 in FLV (flv1 + MP3 22050 Hz), its sound stream starting
//                about 0.45 s after the picture (the tone still at 1 s to 3 s by its timestamps)
//   ramp.mp4     3 s, 160x120, 25 fps + 44100 Hz stereo tone: picture n has luma 16 + 3n;
//                key frames every 10 pictures, B-frames
//   detail.mp4   1 s, 1280x720, 25 fps H.264 of fine detail (a fractal), no sound
//   empty.avi    0 bytes; text.avi: a few lines of text; truncated.mp4: a.mp4's first 3000 bytes
const std::filesystem::path& fixtures();
std::string fixture(const char* name);

// A fresh empty folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const; // what the folder holds now

private:
    std::filesystem::path path_;
};

// What a media file turned out to hold, read back with libavformat and decoded.
struct StreamFacts {
    bool present = false;
    std::string codec;
    int widthPx = 0;
    int heightPx = 0;
    double frameRate = 0.0;
    double displayAspect = 0.0; // width x pixel aspect / height
    int profile = -99;
    int level = -99;
    long long frames = 0; // decoded pictures
    int sampleRateHz = 0;
    int channels = 0;
    long long samples = 0; // decoded samples per channel
    double durationSec = 0.0;
};

struct FileFacts {
    bool readable = false;
    std::string demuxer;
    std::string majorBrand; // MP4 family only
    StreamFacts video;
    StreamFacts audio;
};

FileFacts inspect(const std::string& path);

// Per-window measures of the decoded content: mean luma of each picture (0..255)
// and the RMS of the sound over each second, for checking where cuts landed.
std::vector<double> pictureLuma(const std::string& path);
std::vector<double> soundLevelPerSecond(const std::string& path);
std::vector<double> soundLevelPer(const std::string& path, double windowSec);
// Mean luma of each row of the first picture.
std::vector<double> firstPictureRowLuma(const std::string& path);

// The luma plane of the first picture.
struct Picture {
    int widthPx = 0;
    int heightPx = 0;
    std::vector<unsigned char> luma;                       // widthPx bytes a row
    double meanLuma(int x0, int y0, int x1, int y1) const; // over [x0,x1) x [y0,y1)
};
Picture firstPicture(const std::string& path);

// The MPEG system version of a program stream (1 or 2, from its first pack header); 0 if none.
int programStreamVersion(const std::string& path);

// A checksum of each packet's bytes of a file's first picture ("video") or
// sound ("audio") stream, in file order: equal lists mean the stream was copied
// without a bit changed.
std::vector<unsigned long long> packetChecksums(const std::string& path, const char* kind);

// How long the sound track plays by the container: its header's length, else
// its packets' span less the samples they mark to drop (a codec's priming and
// padding, which decoded samples would count).
double soundTrackSec(const std::string& path);

// Runs a shell command; returns its exit status. Output goes to `log` when given.
int runCommand(const std::string& command, const std::string& log = {});

std::string quoted(const std::string& s);

} // namespace mediatest
