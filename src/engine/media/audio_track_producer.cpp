#include "clip_pump.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <algorithm>

namespace media::detail {

AudioTrackProducer::AudioTrackProducer(std::vector<Clip> clips, const AudioTarget& target,
                                       int64_t totalSamples, RenderShared& shared, Sink sink)
    : clips_(std::move(clips)), target_(target), totalSamples_(totalSamples), shared_(shared),
      sink_(std::move(sink)) {}

void AudioTrackProducer::run() {
    const double rate = target_.sampleRateHz;
    double clipEndSec = 0.0;
    for (const Clip& clip : clips_) {
        clipEndSec += clip.endSec - clip.startSec;
        const int64_t end = std::min<int64_t>(std::llround(clipEndSec * rate), totalSamples_);
        if (!produceClip(clip, end - written_)) {
            return;
        }
    }
    // The sound track is shorter than the picture: silence to the end.
    writeSilence(totalSamples_ - written_);
}

bool AudioTrackProducer::produceClip(const Clip& clip, int64_t samples) {
    if (samples <= 0) {
        return true;
    }
    std::string error;
    ClipDecoder decoder;
    if (!decoder.open(clip.path, AVMEDIA_TYPE_AUDIO, clip.startSec, target_.threads, &shared_.abort,
                      error)) {
        shared_.fail(error);
        return false;
    }
    if (!decoder.hasStream()) {
        return writeSilence(samples);
    }

    // `samplesDone`: what this clip has delivered; a chain built after a change
    // of sound format carries on from there (the resampler counts its first
    // timestamp in samples of its input's rate).
    auto buildChain = [&](FilterChain& chain, const AVFrame* first, AVRational tb,
                          int64_t samplesDone, std::string& err) {
        const std::string args =
            format("time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", tb.num, tb.den,
                   first->sample_rate, av_get_sample_fmt_name(AVSampleFormat(first->format)),
                   layoutName(first->ch_layout).c_str());
        // Samples are joined by count, so the resampler places them by their
        // timestamps: sound that starts after the clip's start, or skips, gets
        // silence in front rather than running ahead of its picture.
        const std::string filters =
            format("atrim=start=%.6f:end=%.6f,asetpts=PTS-%.6f/TB,aresample=%d:first_pts=%lld,"
                   "aformat=sample_fmts=%s:sample_rates=%d:channel_layouts=%s",
                   clip.startSec, clip.endSec, clip.startSec, target_.sampleRateHz,
                   static_cast<long long>(
                       av_rescale(samplesDone, first->sample_rate, target_.sampleRateHz)),
                   av_get_sample_fmt_name(target_.sampleFormat), target_.sampleRateHz,
                   layoutName(target_.layout).c_str());
        return chain.build("abuffer", "abuffersink", args, filters, 1, err);
    };
    auto take = [&](FramePtr out, int64_t remaining) -> int64_t {
        const int used = int(std::min<int64_t>(out->nb_samples, remaining));
        out->nb_samples = used; // the clip ends inside this frame
        if (!sink_(std::move(out))) {
            return -1;
        }
        written_ += used;
        return used;
    };
    const int64_t done = pumpClip(decoder, clip, samples, shared_, true, buildChain, take);
    // A file shorter than it claimed: silence for the rest of the clip.
    return finishClip(decoder, clip, samples, done, shared_,
                      [&](int64_t rest) { return writeSilence(rest); });
}

bool AudioTrackProducer::writeSilence(int64_t count) {
    constexpr int kChunk = 4096;
    if (count > 0 && !silence_) {
        silence_ = makeFrame();
        silence_->format = target_.sampleFormat;
        silence_->sample_rate = target_.sampleRateHz;
        silence_->nb_samples = kChunk;
        av_channel_layout_copy(&silence_->ch_layout, &target_.layout);
        if (av_frame_get_buffer(silence_.get(), 0) < 0) {
            shared_.fail("Out of memory");
            return false;
        }
        av_samples_set_silence(silence_->extended_data, 0, kChunk, target_.layout.nb_channels,
                               target_.sampleFormat);
    }
    while (count > 0) {
        if (shared_.abort) {
            return false;
        }
        FramePtr chunk(av_frame_clone(silence_.get()));
        if (!chunk) {
            shared_.fail("Out of memory");
            return false;
        }
        chunk->nb_samples = int(std::min<int64_t>(count, kChunk));
        count -= chunk->nb_samples;
        written_ += chunk->nb_samples;
        if (!sink_(std::move(chunk))) {
            return false;
        }
    }
    return true;
}

} // namespace media::detail
