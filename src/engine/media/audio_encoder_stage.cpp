/*
 * Buffers resampled sound frames in an audio FIFO and cuts them again into the encoder's frame
 * size before encoding. write queues a frame and encodes every full frame now available; finish
 * also encodes the short remainder, then sends a null frame to drain the encoder. Each frame sent
 * is stamped with the running count of samples encoded, and every packet received goes to deliver,
 * whose false stops the stage. Failures are reported through shared_.fail and return false.
 */
#include "audio_encoder_stage.h"

#include <algorithm>
#include <string>

namespace media::detail {

AudioEncoderStage::AudioEncoderStage(AVCodecContext* encoder, RenderShared& shared, Deliver deliver)
    : encoder_(encoder), shared_(shared), deliver_(std::move(deliver)) {
    const bool variable = encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    // Encoders that take any frame size, or give none, get chunks of 4096 samples; an encoder with
    // a fixed size of 1024 gets exactly 1024.
    frameSize_ = (encoder_->frame_size > 0 && !variable) ? encoder_->frame_size : 4096;
    // Room for four frames to start with; av_audio_fifo_write grows the buffer when more arrives.
    fifo_ =
        av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, frameSize_ * 4);
}

AudioEncoderStage::~AudioEncoderStage() {
    if (fifo_) {
        av_audio_fifo_free(fifo_);
    }
}

bool AudioEncoderStage::write(const AVFrame* frame) {
    // A FIFO that failed to allocate, or a short write, is reported as out of memory.
    if (!fifo_ || av_audio_fifo_write(fifo_, reinterpret_cast<void**>(frame->extended_data),
                                      frame->nb_samples) < frame->nb_samples) {
        shared_.fail("Out of memory");
        return false;
    }
    return encodeQueued(false);
}

bool AudioEncoderStage::finish() {
    return fifo_ && encodeQueued(true);
}

bool AudioEncoderStage::encodeQueued(bool final) {
    // With 1024-sample frames and 2500 samples queued, write sends two frames and keeps 452;
    // finish sends those 452 as a short last frame.
    while (av_audio_fifo_size(fifo_) >= frameSize_ || (final && av_audio_fifo_size(fifo_) > 0)) {
        const int take = std::min(av_audio_fifo_size(fifo_), frameSize_);
        FramePtr frame = makeFrame();
        frame->format = encoder_->sample_fmt;
        frame->nb_samples = take;
        frame->sample_rate = encoder_->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            shared_.fail("Out of memory");
            return false;
        }
        av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame->extended_data), take);
        // The pts counts samples, which is the encoder's time base of 1 / sample rate.
        frame->pts = encoded_;
        encoded_ += take;
        if (!send(frame.get())) {
            return false;
        }
    }
    // Only finish sends the null frame, after the last samples, so the encoder flushes once.
    return !final || send(nullptr);
}

bool AudioEncoderStage::send(const AVFrame* frame) {
    int ret = avcodec_send_frame(encoder_, frame);
    if (ret < 0) {
        shared_.fail(std::string("The ") + encoder_->codec->name +
                     " audio encoder failed: " + errorText(ret));
        return false;
    }
    while (true) {
        PacketPtr packet = makePacket();
        ret = avcodec_receive_packet(encoder_, packet.get());
        // EAGAIN means the encoder wants more input, and EOF that it is drained; neither is an
        // error.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return true;
        }
        if (ret < 0) {
            shared_.fail(std::string("The ") + encoder_->codec->name +
                         " audio encoder failed: " + errorText(ret));
            return false;
        }
        if (!deliver_(std::move(packet))) {
            return false;
        }
    }
}

} // namespace media::detail
