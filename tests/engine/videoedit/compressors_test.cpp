// The AVI compressor catalogs and the collections that show them.
#include "media/compressors.h"
#include "videoedit/collections.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Linear scan by display text that returns the first match as a pointer into the list, or null
// when none matches. The pointer stays valid only while the list lives.
const media::Compressor* findByName(const std::vector<media::Compressor>& list,
                                    const std::string& displayName) {
    for (const auto& c : list) {
        if (c.displayName == displayName) {
            return &c;
        }
    }
    return nullptr;
}

TEST(AviCompressors, DefaultsTheConversionPageLooksForArePresent) {
    // The catalog is returned by reference, so the pointer into it outlives this statement.
    const media::Compressor* mjpeg = findByName(media::aviVideoCompressors(), "MJPEG Compressor");
    ASSERT_NE(mjpeg, nullptr);
    EXPECT_EQ(mjpeg->encoderName, "mjpeg");
    const media::Compressor* pcm = findByName(media::aviAudioCompressors(), "PCM");
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->encoderName, "pcm_s16le");
}

TEST(AviCompressors, TheDefaultIsFoundByEncoderInPreferenceOrder) {
    // Two entries share the encoder "mjpeg". A preference for "mjpeg" must therefore land on the
    // earlier one, index 1, not index 2.
    const std::vector<media::Compressor> list = {{"Cinepak Codec", "cinepak"},
                                                 {"MJPEG Compressor", "mjpeg"},
                                                 {"MJPEG", "mjpeg"},
                                                 {"Renamed", "msmpeg4v2"}};
    struct Case {
        std::vector<std::string> preferred;
        int index;
    };
    // Traced: {"msmpeg4v1","mjpeg"} skips the absent msmpeg4v1 and stops at the first "mjpeg",
    // index 1. The last two cases show that when nothing matches, the answer falls back to 0.
    const Case cases[] = {
        {{"msmpeg4v1", "mjpeg"}, 1}, // the first preference is missing: the next
        {{"msmpeg4v2", "mjpeg"}, 3}, // preference order beats list order; the text plays no part
        {{"MJPEG Compressor"}, 0},   // a display text is no encoder
        {{}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(media::firstPreferred(list, c.preferred), c.index);
    }
    // The result is 0 even for an empty list, where 0 is no valid index. The result is in range
    // only if the list is non-empty.
    EXPECT_EQ(media::firstPreferred({}, {"mjpeg"}), 0);
    // at() throws on an out-of-range default, so a bad default fails loudly instead of reading
    // past the catalog.
    EXPECT_EQ(media::aviVideoCompressors().at(media::defaultAviVideoCompressor()).encoderName,
              "mjpeg");
    EXPECT_EQ(media::aviAudioCompressors().at(media::defaultAviAudioCompressor()).encoderName,
              "pcm_s16le");
}

TEST(AviCompressors, EveryEntryIsCarriedByAviAndNamedOnce) {
    // Both catalogs go through one loop via pointers to the references they return.
    for (const auto* list : {&media::aviVideoCompressors(), &media::aviAudioCompressors()}) {
        std::set<std::string> names;
        for (const auto& c : *list) {
            EXPECT_TRUE(media::aviCanCarry(c.encoderName)) << c.encoderName;
            // insert's second member is false when the display name was already seen, which flags
            // the duplicate.
            EXPECT_TRUE(names.insert(c.displayName).second) << "twice: " << c.displayName;
        }
    }
}

// Encoders this FFmpeg has but whose codec AVI cannot tag are written without
// error and read back as garbage; unknown names must not pass either.
TEST(AviCompressors, EncodersWithoutAnAviTagAreRefused) {
    // The list covers an unknown name and the empty string as well as real encoders that lack an
    // AVI tag.
    for (const char* encoder : {"rv10", "rv20", "gif", "libx265", "no_such_encoder", ""}) {
        EXPECT_FALSE(media::aviCanCarry(encoder)) << encoder;
    }
    for (const char* encoder : {"mjpeg", "pcm_s16le", "mpeg4", "mp2"}) {
        // One check serves both kinds: mpeg4 is a video encoder, mp2 an audio one.
        EXPECT_TRUE(media::aviCanCarry(encoder)) << encoder;
    }
}

TEST(CompressorCollections, ListTheCatalogInOrderAndAnswerEmptyOutOfRange) {
    auto video = videoedit::CompressorCollection::aviVideo();
    const auto& catalog = media::aviVideoCompressors();
    // The count equals the catalog size, so the collection adds and drops nothing.
    ASSERT_EQ(video.Count(), static_cast<int>(catalog.size()));
    for (int i = 0; i < video.Count(); ++i) {
        EXPECT_EQ(video.GetName(i).toStdString(), catalog[i].displayName);
    }
    EXPECT_EQ(videoedit::CompressorCollection::aviAudio().GetName(0), "PCM");
    // The indices just outside the range, -1 and Count(), both answer an empty name instead of
    // failing.
    EXPECT_TRUE(video.GetName(-1).isEmpty());
    EXPECT_TRUE(video.GetName(video.Count()).isEmpty());
}

} // namespace
