// Picture quality against the ffmpeg command at equal settings: both outputs
// are compared (PSNR over all pictures) with the source scaled by a
// high-quality scaler into the same frame, and the engine may fall at most
// 0.5 dB behind the command, whether the picture is reduced or enlarged.

#include "media_test_support.h"
#include "render.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace media {
namespace {

using mediatest::fixture;
using mediatest::quoted;
using mediatest::runCommand;

// The average PSNR of `path` against `reference`, compared in `pixelFormat`
// from the first picture of each; -1 when it cannot be measured.
double psnrDb(const std::string& path, const std::string& reference, const std::string& pixelFormat,
              const mediatest::TempDir& dir) {
    const std::string log = dir.file("psnr.log");
    const std::string graph = "[0:v]setpts=PTS-STARTPTS,format=" + pixelFormat +
                              "[a];[1:v]setpts=PTS-STARTPTS,format=" + pixelFormat +
                              "[b];[a][b]psnr";
    if (runCommand("ffmpeg -nostdin -hide_banner -i " + quoted(path) + " -i " + quoted(reference) +
                       " -lavfi " + quoted(graph) + " -f null -",
                   log) != 0) {
        return -1;
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.rfind("average:");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + 8));
}

struct QualityCase {
    const char* name;
    const char* file;
    OutputKind kind;
    int widthPx, heightPx; // the frame the picture is fitted into
    const char* fit;       // the command's and the reference's filters, %s = scale flags
    const char* encoder;   // the command's encoder options
    const char* pixelFormat;
    const char* extension;
};

const QualityCase kCases[] = {
    // 1280x720 of fine detail into 320x240: a strong reduction, letterboxed.
    {"ReducedFourTimes", "detail.mp4", OutputKind::Avi, 320, 240,
     "scale=320:240:force_original_aspect_ratio=decrease%s,pad=320:240:(ow-iw)/2:(oh-ih)/2,"
     "setsar=1,fps=25",
     "-c:v mjpeg -q:v 3", "yuvj420p", "avi"},
    // The same detail into a DVD frame: a mild reduction.
    {"ReducedForDisc", "detail.mp4", OutputKind::DvdPal, 720, 576, "scale=720:576%s,fps=25",
     "-target pal-dvd -aspect 16:9", "yuv420p", "mpg"},
    // 160x120 into 640x480: enlarged four times.
    {"EnlargedFourTimes", "a.mp4", OutputKind::Avi, 640, 480, "scale=640:480%s,setsar=1,fps=25",
     "-c:v mjpeg -q:v 3", "yuvj420p", "avi"},
};

std::string withFlags(const char* fit, const std::string& flags) {
    std::string text = fit;
    const std::size_t at = text.find("%s");
    return text.replace(at, 2, flags);
}

TEST(PictureQuality, EngineKeepsWithinHalfADecibelOfTheCommand) {
    for (const QualityCase& c : kCases) {
        SCOPED_TRACE(c.name);
        mediatest::TempDir dir;
        const std::string source = fixture(c.file);
        const std::string engineOut = dir.file(std::string("engine.") + c.extension);
        const std::string commandOut = dir.file(std::string("command.") + c.extension);
        const std::string reference = dir.file("reference.nut");

        Timeline timeline;
        ASSERT_TRUE(timeline.addVideoClip(source, 0, 1));
        OutputSettings settings;
        settings.kind = c.kind;
        settings.widthPx = c.widthPx;
        settings.heightPx = c.heightPx;
        const RenderResult result = render(timeline, settings, engineOut, {}, nullptr);
        ASSERT_TRUE(result.ok) << result.error;

        ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -i " + quoted(source) + " -t 1 -an -vf " +
                             quoted(withFlags(c.fit, "")) + " -pix_fmt " + c.pixelFormat + " " +
                             c.encoder + " " + quoted(commandOut)),
                  0);
        ASSERT_EQ(
            runCommand("ffmpeg -nostdin -v error -y -i " + quoted(source) + " -t 1 -an -vf " +
                       quoted(withFlags(c.fit, ":flags=lanczos+accurate_rnd+full_chroma_int")) +
                       " -pix_fmt " + c.pixelFormat + " -c:v ffv1 " + quoted(reference)),
            0);

        const double engineDb = psnrDb(engineOut, reference, c.pixelFormat, dir);
        const double commandDb = psnrDb(commandOut, reference, c.pixelFormat, dir);
        ASSERT_GT(commandDb, 20.0) << "the command's output is not comparable";
        EXPECT_GE(engineDb, commandDb - 0.5)
            << "engine " << engineDb << " dB, command " << commandDb << " dB";
        std::printf("%s: engine %.2f dB, command %.2f dB\n", c.name, engineDb, commandDb);
    }
}

} // namespace
} // namespace media
