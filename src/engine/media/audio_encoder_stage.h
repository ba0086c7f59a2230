#pragma once

// The render's sound encoding: the sound thread hands decoded, resampled sound
// to this stage, which feeds the output's encoder in its own frame size.

#include "ffmpeg_util.h"
#include "track_producers.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <cstdint>
#include <functional>

namespace media::detail {

// Cuts sound into the encoder's frame size and encodes it; packets leave in the
// encoder's time base (1 / sample rate) through `deliver`, false to stop.
class AudioEncoderStage {
public:
    using Deliver = std::function<bool(PacketPtr)>;

    AudioEncoderStage(AVCodecContext* encoder, RenderShared& shared, Deliver deliver);
    ~AudioEncoderStage();
    AudioEncoderStage(const AudioEncoderStage&) = delete;
    AudioEncoderStage& operator=(const AudioEncoderStage&) = delete;

    bool write(const AVFrame* frame);
    bool finish(); // encodes what is left and drains the encoder

private:
    bool encodeQueued(bool final);
    bool send(const AVFrame* frame);

    AVCodecContext* encoder_;
    RenderShared& shared_;
    Deliver deliver_;
    AVAudioFifo* fifo_ = nullptr;
    int frameSize_ = 0;
    int64_t encoded_ = 0;
};

} // namespace media::detail
