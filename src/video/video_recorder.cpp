/*
 * Writes an MP4 with H.264 video and AAC stereo sound through FFmpeg. Creation sets up both
 * encoders, the converters and the file header in one go. A picture is converted to YUV and
 * encoded at once, while sound passes through a resampler into a queue that is cut into frames of
 * the size the AAC encoder wants. Packets of both streams go through one encode step that
 * interleaves them into the file. Finishing flushes these stages in order and writes the trailer,
 * after which further pushes are refused.
 */
#include "video/video_recorder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace video::platform {

std::int64_t video_bit_rate(double quality, std::size_t width, std::size_t height) {
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    // The rate is quality million bits per second for 1024 × 1024 pixels: 512 × 512 at quality 10
    // gives 0.25 × 10 = 2.5 million, while quality 4 would give 1 million and is raised to 1.5.
    const double rate = quality * (pixels / 1'048'576.0) * 1'000'000.0;
    if (std::isnan(rate)) return 0;
    return static_cast<std::int64_t>(std::clamp(rate, 1'500'000.0, 240'000'000.0));
}

// Turns seconds into ticks that keep growing, as the encoder and the muxer need. In 1/600 s, t =
// 0.5 gives 300; if last is already 300 it becomes 301. With last at -1, before the first picture,
// a negative t lands on 0.
std::int64_t presentation_time(double t, std::int64_t last) {
    const double scaled = std::round(t * VIDEO_TIME_SCALE);
    std::int64_t p = 0;
    // NaN and values outside the 64-bit range are sorted out first, as casting them is undefined.
    if (std::isnan(scaled))
        p = 0;
    else if (scaled >= 9223372036854775807.0)
        p = std::numeric_limits<std::int64_t>::max();
    else if (scaled <= -9223372036854775808.0)
        p = std::numeric_limits<std::int64_t>::min();
    else
        p = static_cast<std::int64_t>(scaled);
    // When last is the maximum there is no next tick, so p is left alone rather than overflow.
    if (p <= last && last < std::numeric_limits<std::int64_t>::max()) p = last + 1;
    return p;
}

namespace {

const AVCodec* aac_encoder() { return avcodec_find_encoder_by_name("aac"); }

std::string av_error(const char* step, int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return std::string(step) + " = " + text;
}

}  // namespace

int mp4_audio_rate(double sample_rate) {
    const AVCodec* codec = aac_encoder();
    // Only an exact match in the encoder's list, which ends with 0, keeps the rate; fractional
    // rates and NaN fail the floor test. With the fallback, the resampler does the conversion.
    if (codec != nullptr && codec->supported_samplerates != nullptr && sample_rate == std::floor(sample_rate)) {
        for (const int* r = codec->supported_samplerates; *r != 0; ++r)
            if (static_cast<double>(*r) == sample_rate) return *r;
    }
    return FALLBACK_AUDIO_RATE;
}

// Owns the FFmpeg objects. The pointers start null and are filled step by step in create, so the
// destructor can clean up after a failure at any step.
struct VideoRecorder::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::int64_t last_video_time = -1;
    // The spacing of the last two frames, 1/30 s before there are two: what
    // the last frame is shown for, or the file's end would cut it.
    std::int64_t frame_ticks = VIDEO_TIME_SCALE / 30;
    std::int64_t audio_pts = 0;  // samples of the MP4's track handed to the encoder
    std::vector<float> planar_left;
    std::vector<float> planar_right;
    bool header_written = false;
    bool finished = false;

    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&picture);
        av_audio_fifo_free(fifo);
        swr_free(&resampler);
        sws_freeContext(scaler);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format != nullptr) {
            // pb is still open here only if finish() did not run, since avio_closep leaves it
            // null. Freeing the format also frees both streams.
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends one frame (nullptr drains) and writes every packet it yields.
    Status encode(AVCodecContext* ctx, AVStream* stream, const AVFrame* frame) {
        int err = avcodec_send_frame(ctx, frame);
        if (err < 0) return std::unexpected(av_error("avcodec_send_frame", err));
        for (;;) {
            err = avcodec_receive_packet(ctx, packet);
            // EAGAIN means that the encoder wants more input before it gives another packet, EOF
            // that draining is complete; both end the call well.
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
            if (err < 0) return std::unexpected(av_error("avcodec_receive_packet", err));
            // Set before the rescaling below, because frame_ticks counts in the encoder's time
            // base.
            if (ctx == video) packet->duration = frame_ticks;
            // The muxer may choose another stream time base when the header is written, so times
            // are converted from the encoder's.
            av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
            packet->stream_index = stream->index;
            err = av_interleaved_write_frame(format, packet);
            if (err < 0) return std::unexpected(av_error("av_interleaved_write_frame", err));
        }
    }

    // Encodes whole AAC frames from the queue; `all` also takes a shorter last one.
    Status drain_audio(bool all) {
        const int frame_size = audio->frame_size;
        // With a frame_size of 1024 and 2500 samples queued, two frames go out and 452 samples
        // stay for the next call; with all set they follow as a short third frame.
        while (av_audio_fifo_size(fifo) >= frame_size || (all && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(frame_size, av_audio_fifo_size(fifo));
            AVFrame* frame = av_frame_alloc();
            if (frame == nullptr) return std::unexpected("av_frame_alloc failed");
            frame->nb_samples = n;
            frame->format = audio->sample_fmt;
            frame->sample_rate = audio->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout);
            int err = av_frame_get_buffer(frame, 0);
            if (err >= 0) err = av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n);
            Status status;
            if (err < 0) {
                status = std::unexpected(av_error("av_audio_fifo_read", err));
            } else {
                // The audio time base is one sample, so the running sample count is the timestamp.
                frame->pts = audio_pts;
                audio_pts += n;
                status = encode(audio, audio_stream, frame);
            }
            av_frame_free(&frame);
            if (!status) return status;
        }
        return {};
    }

    // Resamples interleaved input (nullptr flushes) into the planar queue.
    Status resample(const float* interleaved, int frames) {
        // An upper bound that includes samples held back inside the resampler, so a flush with 0
        // frames still gets room for them.
        const int capacity = swr_get_out_samples(resampler, frames);
        if (capacity < 0) return std::unexpected(av_error("swr_get_out_samples", capacity));
        if (capacity == 0) return {};
        planar_left.resize(static_cast<std::size_t>(capacity));
        planar_right.resize(static_cast<std::size_t>(capacity));
        std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(planar_left.data()),
                                reinterpret_cast<std::uint8_t*>(planar_right.data())};
        const auto* in = reinterpret_cast<const std::uint8_t*>(interleaved);
        const int made = swr_convert(resampler, out, capacity, interleaved != nullptr ? &in : nullptr, frames);
        if (made < 0) return std::unexpected(av_error("swr_convert", made));
        if (made > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), made) < made)
            return std::unexpected("av_audio_fifo_write failed");
        return {};
    }
};

VideoRecorder::VideoRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoRecorder::~VideoRecorder() = default;

std::expected<std::unique_ptr<VideoRecorder>, std::string> VideoRecorder::create(const std::filesystem::path& path,
                                                                               std::size_t width, std::size_t height,
                                                                               double sample_rate, double quality) {
    // Failures come back as texts for the caller to print; the libraries
    // stay silent (video is their only user).
    static std::once_flag quiet;
    // The log level is global to the process, so it is set once for all recorders.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto impl = std::make_unique<Impl>();
    impl->width = width;
    impl->height = height;
    const std::string name = path.string();
    const auto fail = [](const char* step, int err) { return std::unexpected(av_error(step, err)); };
    if (width == 0 || height == 0 || width > 16384 || height > 16384)
        return std::unexpected("frame size " + std::to_string(width) + "x" + std::to_string(height) + " refused");

    int err = avformat_alloc_output_context2(&impl->format, nullptr, "mp4", name.c_str());
    if (err < 0 || impl->format == nullptr) return fail("avformat_alloc_output_context2", err);
    const bool global_header = (impl->format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    // Video: H.264 in yuv420p, times in 1/600 s.
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) return std::unexpected("H.264 encoder (libx264) not available");
    impl->video_stream = avformat_new_stream(impl->format, nullptr);
    impl->video = avcodec_alloc_context3(h264);
    if (impl->video_stream == nullptr || impl->video == nullptr) return std::unexpected("video stream allocation failed");
    AVCodecContext* v = impl->video;
    v->width = static_cast<int>(width);
    v->height = static_cast<int>(height);
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->time_base = AVRational{1, VIDEO_TIME_SCALE};
    v->framerate = AVRational{30, 1};
    v->bit_rate = video_bit_rate(quality, width, height);
    v->gop_size = 60;
    // The live recording encodes on its writer thread at the GUI's pace.
    av_opt_set(v->priv_data, "preset", "veryfast", 0);
    // Has to be set before avcodec_open2: MP4 keeps the codec headers once for the file, not in
    // the packets.
    if (global_header) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    err = avcodec_open2(v, h264, nullptr);
    if (err < 0) return fail("avcodec_open2(video)", err);
    // Copied after opening, when the encoder has filled in its headers.
    err = avcodec_parameters_from_context(impl->video_stream->codecpar, v);
    if (err < 0) return fail("avcodec_parameters_from_context(video)", err);
    impl->video_stream->time_base = v->time_base;

    // Audio: FFmpeg's AAC, stereo, at the engine's rate when it takes it.
    const AVCodec* aac = aac_encoder();
    if (aac == nullptr) return std::unexpected("AAC encoder not available");
    impl->audio_stream = avformat_new_stream(impl->format, nullptr);
    impl->audio = avcodec_alloc_context3(aac);
    if (impl->audio_stream == nullptr || impl->audio == nullptr) return std::unexpected("audio stream allocation failed");
    AVCodecContext* a = impl->audio;
    const int out_rate = mp4_audio_rate(sample_rate);
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = out_rate;
    av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = AUDIO_BIT_RATE;
    a->time_base = AVRational{1, out_rate};
    if (global_header) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    err = avcodec_open2(a, aac, nullptr);
    if (err < 0) return fail("avcodec_open2(audio)", err);
    err = avcodec_parameters_from_context(impl->audio_stream->codecpar, a);
    if (err < 0) return fail("avcodec_parameters_from_context(audio)", err);
    impl->audio_stream->time_base = a->time_base;

    // The engine's interleaved floats to the encoder's planar ones, at its rate.
    const double in_rate = std::isfinite(sample_rate) ? std::clamp(std::round(sample_rate), 1.0, 1e7) : out_rate;
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    err = swr_alloc_set_opts2(&impl->resampler, &stereo, AV_SAMPLE_FMT_FLTP, out_rate, &stereo, AV_SAMPLE_FMT_FLT,
                              static_cast<int>(in_rate), 0, nullptr);
    if (err < 0) return fail("swr_alloc_set_opts2", err);
    err = swr_init(impl->resampler);
    if (err < 0) return fail("swr_init", err);
    // Only a starting size, as the queue grows on write; 1024 is used when the encoder names no
    // frame size.
    impl->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, a->frame_size > 0 ? a->frame_size : 1024);
    if (impl->fifo == nullptr) return std::unexpected("av_audio_fifo_alloc failed");

    impl->scaler = sws_getContext(v->width, v->height, AV_PIX_FMT_RGBA, v->width, v->height, AV_PIX_FMT_YUV420P,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (impl->scaler == nullptr) return std::unexpected("sws_getContext failed");
    impl->picture = av_frame_alloc();
    impl->packet = av_packet_alloc();
    if (impl->picture == nullptr || impl->packet == nullptr) return std::unexpected("frame allocation failed");
    impl->picture->format = AV_PIX_FMT_YUV420P;
    impl->picture->width = v->width;
    impl->picture->height = v->height;
    err = av_frame_get_buffer(impl->picture, 0);
    if (err < 0) return fail("av_frame_get_buffer", err);

    // The file is opened after the encoders and converters are ready, so a failure in setting them
    // up leaves the path untouched.
    err = avio_open(&impl->format->pb, name.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) return fail("avio_open", err);
    err = avformat_write_header(impl->format, nullptr);
    if (err < 0) return fail("avformat_write_header", err);
    impl->header_written = true;
    return std::unique_ptr<VideoRecorder>(new VideoRecorder(std::move(impl)));
}

VideoRecorder::Status VideoRecorder::push_frame(std::span<const std::uint8_t> rgba, double t) {
    Impl& s = *impl_;
    if (s.finished) return std::unexpected("recorder finished");
    // sws_scale reads height rows of width * 4 bytes through a bare pointer and cannot check the
    // length itself.
    if (rgba.size() < s.width * 4 * s.height) return std::unexpected("frame too short");
    const std::int64_t p = presentation_time(t, s.last_video_time);
    // The encoder may still hold the previous picture.
    int err = av_frame_make_writable(s.picture);
    if (err < 0) return std::unexpected(av_error("av_frame_make_writable", err));
    const std::uint8_t* src[1] = {rgba.data()};
    const int stride[1] = {static_cast<int>(s.width * 4)};
    sws_scale(s.scaler, src, stride, 0, static_cast<int>(s.height), s.picture->data, s.picture->linesize);
    s.picture->pts = p;
    // Set before encoding, so packets from this call carry the new spacing: pictures at 300 and
    // 320 give 20 ticks. The first picture keeps the 1/30 s default.
    if (s.last_video_time >= 0) s.frame_ticks = std::max<std::int64_t>(p - s.last_video_time, 1);
    auto status = s.encode(s.video, s.video_stream, s.picture);
    if (!status) return status;
    // Stays unchanged when encoding fails, so a recording whose first picture failed still reads
    // as having none.
    s.last_video_time = p;
    return {};
}

VideoRecorder::Status VideoRecorder::push_audio(std::span<const float> samples) {
    Impl& s = *impl_;
    if (s.finished) return std::unexpected("recorder finished");
    if (samples.size() < 2) return {};
    const std::size_t frames = samples.size() / 2;
    // swr takes an int count; a huge input goes in slices.
    constexpr std::size_t slice_frames = 1 << 20;
    for (std::size_t at = 0; at < frames; at += slice_frames) {
        const int n = static_cast<int>(std::min(slice_frames, frames - at));
        // at counts stereo frames, hence the factor 2. Each slice is encoded before the next is
        // resampled, which keeps the queue short.
        auto status = s.resample(samples.data() + at * 2, n);
        if (!status) return status;
        status = s.drain_audio(false);
        if (!status) return status;
    }
    return {};
}

VideoRecorder::Status VideoRecorder::finish() {
    Impl& s = *impl_;
    if (s.finished) return std::unexpected("recorder finished");
    // Set before the flush, so that a failed finish is not run a second time.
    s.finished = true;
    // Follows the sound downstream: the resampler's remainder enters the queue, the queue gives up
    // its short last frame, then each encoder its delayed packets. The trailer comes last, as it
    // indexes the packets already written. The first error skips the steps after it.
    auto status = s.resample(nullptr, 0);
    if (status) status = s.drain_audio(true);
    if (status) status = s.encode(s.audio, s.audio_stream, nullptr);
    if (status) status = s.encode(s.video, s.video_stream, nullptr);
    if (status) {
        const int err = av_write_trailer(s.format);
        if (err < 0) status = std::unexpected(av_error("av_write_trailer", err));
    }
    // Runs after a failure too, so the file is closed either way; its error counts only if nothing
    // failed before.
    const int err = avio_closep(&s.format->pb);
    if (status && err < 0) status = std::unexpected(av_error("avio_close", err));
    return status;
}

std::int64_t VideoRecorder::last_video_time() const { return impl_->last_video_time; }
int VideoRecorder::audio_rate() const { return impl_->audio->sample_rate; }

}  // namespace video::platform
