// Every compressor the AVI lists offer really writes an AVI that reads back as
// that codec (checked with ffprobe, not with the engine).
#include "media/compressors.h"
#include "media/render.h"
#include "media/timeline.h"
#include "media_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

class AviRender : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        ASSERT_TRUE(chtest::makeClip(dir_->filePath("clip.avi"), 1, 160, 120));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Renders the one-second clip as AVI; returns the output path, empty on failure.
    static QString renderAvi(const std::string& videoEncoder, const std::string& audioEncoder,
                             const QString& name) {
        media::Timeline timeline;
        std::string clip = dir_->filePath("clip.avi").toStdString();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from a void
        // function. A failed add is still reported, and the render below then shows whether it
        // matters.
        EXPECT_TRUE(timeline.addVideoClip(clip, 0, 1)) << timeline.error();
        EXPECT_TRUE(timeline.addAudioClip(clip, 0, 1)) << timeline.error();
        media::OutputSettings settings;
        settings.kind = media::OutputKind::Avi;
        settings.widthPx = 160;
        settings.heightPx = 120;
        // At 25 frames per second, the 0–1 second clip becomes the 25 frames the video test
        // expects in nb_frames. Width and height match the clip made in SetUpTestSuite.
        settings.frameRate = 25;
        settings.aviVideoEncoder = videoEncoder;
        settings.aviAudioEncoder = audioEncoder;
        // Each render is named by its caller, so the outputs sit side by side in the shared
        // directory instead of overwriting one another.
        QString out = dir_->filePath(name + ".avi");
        media::RenderResult result =
            media::render(timeline, settings, out.toStdString(), {}, nullptr);
        EXPECT_TRUE(result.ok) << videoEncoder << "/" << audioEncoder << ": " << result.error;
        // An empty path is the failure signal. Callers ASSERT_FALSE on it before probing, so a
        // missing file never reaches ffprobe.
        return result.ok ? out : QString();
    }

    // The codec a reader reports for the encoder's stream. AVI keeps H.263+
    // under the plain H.263 tag, which the H.263 decoder reads.
    static QString codecNameOf(const std::string& encoder) {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
        if (codec == nullptr) {
            // An unknown encoder name yields an empty string, which fails the comparison with any
            // codec name the probe reports.
            return {};
        }
        // Example: an encoder whose codec id is H263P would otherwise be expected as "h263p", but
        // the AVI reads back as "h263". Every other id maps to its own libavcodec name.
        return codec->id == AV_CODEC_ID_H263P ? QString("h263")
                                              : QString(avcodec_get_name(codec->id));
    }

    // Created once in SetUpTestSuite and shared by every test. It must be static because the suite
    // hooks are static.
    static std::unique_ptr<QTemporaryDir> dir_;
};

// Out-of-class definition of the static member, empty until SetUpTestSuite runs.
std::unique_ptr<QTemporaryDir> AviRender::dir_;

TEST_F(AviRender, EveryVideoCompressorReadsBackAsItsCodec) {
    for (const media::Compressor& c : media::aviVideoCompressors()) {
        SCOPED_TRACE(c.encoderName);
        // Audio stays PCM so that only the video encoder varies between renders.
        QString out = renderAvi(c.encoderName, "pcm_s16le", QString::fromStdString(c.encoderName));
        ASSERT_FALSE(out.isEmpty());
        QMap<QString, QString> video = chtest::probeStreamInfo(out, "v");
        EXPECT_EQ(video["codec_name"], codecNameOf(c.encoderName));
        EXPECT_EQ(video["width"], "160");
        // 25 = one second at the frame rate renderAvi sets.
        EXPECT_EQ(video["nb_frames"], "25");
    }
}

TEST_F(AviRender, EveryAudioCompressorReadsBackAsItsCodec) {
    for (const media::Compressor& c : media::aviAudioCompressors()) {
        SCOPED_TRACE(c.encoderName);
        QString out =
            renderAvi("mjpeg", c.encoderName, "a_" + QString::fromStdString(c.encoderName));
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(chtest::probeStream(out, "a", "codec_name"), codecNameOf(c.encoderName));
    }
}

TEST_F(AviRender, WithoutCompressorsThePictureIsUncompressedRgb) {
    // An empty video encoder name is the no-compressor case. The stream should come back as raw
    // bgr24 pixels.
    QString out = renderAvi("", "pcm_s16le", "uncompressed");
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(chtest::probeStream(out, "v", "codec_name"), "rawvideo");
    EXPECT_EQ(chtest::probeStream(out, "v", "pix_fmt"), "bgr24");
}

} // namespace
