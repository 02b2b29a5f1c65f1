// vxtbsrc: a GStreamer live source of the VX boards' frames.
//
// The element opens a board through the module, offers the pictures the
// board delivers for the chosen signal, scan mode and buffer formats
// (docs/capture-matrix.md), and runs one continuous capture into a ring of
// frame slots (vxtb_capture.h). Each buffer is copied out of its slot
// before the board comes round to it again. On the simulator's board the
// test picture's marker in every line names the source frame, so the
// element knows each buffer's frame number (the buffer offset), its capture
// time, and every frame that was lost when downstream fell behind (DISCONT,
// a drop count, QoS). A board behind vfio-pci (device=pci:ADDRESS) carries
// no markers: there the ring's own count numbers the buffers from the
// first, and the slots the board overwrote or that were found late are the
// frames lost.
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "vxtb_capture.h"

GST_DEBUG_CATEGORY_STATIC(vxtbsrc_debug);
#define GST_CAT_DEFAULT vxtbsrc_debug

namespace {

using vxgst::Format;
using vxgst::Picture;
using vxgst::Session;

// Marker frame numbers count modulo 2^24.
constexpr uint32_t kFrameModulo = 1u << 24;
// Without a new buffer for this many buffer periods (and at least this long
// on the real clock), the capture has failed.
constexpr uint32_t kStallPeriods = 10;
constexpr uint64_t kStallMinRealNs = 500000000ull;

enum {
    PROP_0,
    PROP_BOARD_TYPE,
    PROP_BRIDGE,
    PROP_SOURCE,
    PROP_INPUT,
    PROP_DEVICE,
    PROP_SCAN_MODE,
    PROP_BRIGHTNESS,
    PROP_CONTRAST,
    PROP_HUE,
    PROP_SATURATION,
    PROP_CLOCK,
    PROP_FAULT,
    PROP_SLOTS,
    PROP_CAPTURED,
    PROP_DROPPED,
};

}  // namespace

struct GstVxtbSrc {
    GstPushSrc parent;
    // Properties.
    gint boardType;
    gint bridge;
    gchar *source;
    gint input;
    gchar *device;
    gint scanMode;
    gint brightness, contrast, hue, saturation;
    gint clock;
    gchar *fault;
    guint slots;
    // The board while started.
    Session *session;
    std::vector<Picture> *pictures;
    bool negotiated;
    std::atomic<bool> flushing;
    // YUV buffers: converted from the board's colour picture.
    const char *yuv;  // I420 or NV12 as negotiated, nullptr for the board's own layout
    SwsContext *scaler;
    GstVideoInfo *yuvInfo;
    bool yuvPadded;             // its planes have bytes beside or below the picture
    std::vector<uint8_t> *rgb;  // the picture's rows, in order, before conversion
    // The capture.
    bool running;
    bool clockSet;          // the clock property was given
    bool haveUnit;          // a buffer was delivered
    uint64_t lastUnit;      // its source number (unwrapped)
    uint64_t firstUnit;     // the first buffer's (VFIO board)
    uint64_t firstPtsNs;    // the first buffer's timestamp (VFIO board)
    uint64_t firstStartNs;  // simulated capture time of the first buffer
    int64_t realOffsetNs;   // running time minus simulated time (real clock)
    uint64_t deliveredNs;   // simulated time of the last buffer delivered
    guint64 captured, dropped;
};

struct GstVxtbSrcClass {
    GstPushSrcClass parent_class;
};

G_DEFINE_TYPE(GstVxtbSrc, gst_vxtb_src, GST_TYPE_PUSH_SRC)

#define GST_VXTB_SRC(obj) (reinterpret_cast<GstVxtbSrc *>(obj))

namespace {

GType BridgeType() {
    static GType type = 0;
    static const GEnumValue values[] = {{VXSIM_BRIDGE_PLAIN, "Plain bridge", "plain"},
                                        {VXSIM_BRIDGE_PROBED, "Probed bridge", "probed"},
                                        {0, nullptr, nullptr}};
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstVxtbSrcBridge", values));
    return type;
}

GType ClockType() {
    static GType type = 0;
    static const GEnumValue values[] = {
        {VXSIM_CLOCK_VIRTUAL, "Simulated time advances as the element waits (as fast as downstream takes frames)",
         "virtual"},
        {VXSIM_CLOCK_REAL, "Simulated time is real time", "real"},
        {0, nullptr, nullptr}};
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstVxtbSrcClock", values));
    return type;
}

GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { BGR, BGRx, GRAY8, GRAY16_LE, I420, NV12 }, "
                    "width = (int) [ 1, 4095 ], height = (int) [ 1, 4095 ], framerate = (fraction) [ 1/1, 120/1 ], "
                    "interlace-mode = (string) { progressive, interleaved }"));

// The YUV layouts offered, converted (libswscale) from the board's colour
// picture to BT.601 studio range, with their libswscale formats.
struct Yuv {
    const char *caps;
    AVPixelFormat pixels;
};
const Yuv kYuv[] = {{"I420", AV_PIX_FMT_YUV420P}, {"NV12", AV_PIX_FMT_NV12}};

const Yuv *YuvByCaps(const char *name) {
    for (const Yuv &y : kYuv)
        if (name != nullptr && strcmp(name, y.caps) == 0) return &y;
    return nullptr;
}

// libswscale writes a converted row in whole units of pixels, past the
// row's end when the width is not a whole number of them: offered only
// where each plane's rows are (every picture of the full signals; the
// narrowed ones are 224 wide).
constexpr int32_t kYuvWidthUnit = 32;

// The colour picture YUV buffers are converted from: 24-bit pixels where the
// board delivers them (less to copy, and no slower to convert), else
// 32-bit; nullptr for a board that delivers no colour, or none of a width
// the conversion takes.
const Picture *YuvSource(const std::vector<Picture> &pictures) {
    for (const char *name : {"rgb24", "rgb32"})
        for (const Picture &p : pictures)
            if (p.refusal.empty() && strcmp(p.format->name, name) == 0 && p.width % kYuvWidthUnit == 0) return &p;
    return nullptr;
}

GstCaps *CapsOf(const Picture &p, const char *yuv = nullptr) {
    GstCaps *caps = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, yuv != nullptr ? yuv : p.format->caps, "width", G_TYPE_INT, p.width,
        "height", G_TYPE_INT, static_cast<int>(p.rows), "framerate", GST_TYPE_FRACTION, static_cast<int>(p.rateNum),
        static_cast<int>(p.rateDen), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "interlace-mode", G_TYPE_STRING,
        p.interleaved ? "interleaved" : "progressive", nullptr);
    if (p.interleaved) gst_caps_set_simple(caps, "field-order", G_TYPE_STRING, "top-field-first", nullptr);
    if (yuv != nullptr) gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, "bt601", nullptr);
    return caps;
}

// The board's pictures as caps, those it delivers only.
GstCaps *BoardCaps(GstVxtbSrc *src) {
    GstCaps *caps = gst_caps_new_empty();
    if (src->session != nullptr && src->session->picture().format != nullptr && src->negotiated)
        return gst_caps_merge(caps, CapsOf(src->session->picture(), src->yuv));
    for (const Picture &p : *src->pictures)
        if (p.refusal.empty()) caps = gst_caps_merge(caps, CapsOf(p));
    if (const Picture *colour = YuvSource(*src->pictures))
        for (const Yuv &y : kYuv) caps = gst_caps_merge(caps, CapsOf(*colour, y.caps));
    return caps;
}

// Why the board gives none of what downstream takes: each format downstream
// accepts that the board refuses, with its reason, and the pictures it
// does deliver.
std::string Refusals(GstVxtbSrc *src, GstCaps *peer) {
    std::string text;
    for (const Picture &p : *src->pictures) {
        GstCaps *one = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, p.format->caps, nullptr);
        const bool wanted = peer == nullptr || gst_caps_can_intersect(one, peer);
        gst_caps_unref(one);
        if (!wanted) continue;
        if (!p.refusal.empty())
            text += std::string(text.empty() ? "" : "; ") + p.format->caps + " (" + p.format->name + ") refused, " +
                    p.refusal;
    }
    std::string offered;
    for (const Picture &p : *src->pictures)
        if (p.refusal.empty()) {
            char one[160];
            snprintf(one, sizeof one, "%s%s %d x %u at %u/%u%s", offered.empty() ? "" : ", ", p.format->caps, p.width,
                     p.rows, p.rateNum, p.rateDen, p.interleaved ? " interleaved" : "");
            offered += one;
        }
    text += std::string(text.empty() ? "" : "; ") + "the board delivers " + (offered.empty() ? "nothing" : offered);
    return text;
}

bool ParseFaults(const gchar *text, std::vector<VxSimInjectedFault> &out, std::string &bad) {
    if (text == nullptr || *text == 0) return true;
    gchar **parts = g_strsplit(text, ";", -1);
    bool ok = true;
    for (gchar **p = parts; *p != nullptr && ok; ++p) {
        VxSimInjectedFault f;
        vxsim_injected_fault_default(&f);
        if (vxsim_fault_parse(g_strstrip(*p), &f) != 0) {
            bad = *p;
            ok = false;
        } else {
            out.push_back(f);
        }
    }
    g_strfreev(parts);
    return ok;
}

void FreeYuv(GstVxtbSrc *src) {
    sws_freeContext(src->scaler);
    src->scaler = nullptr;
    delete src->yuvInfo;
    src->yuvInfo = nullptr;
    delete src->rgb;
    src->rgb = nullptr;
    src->yuv = nullptr;
}

void Close(GstVxtbSrc *src) {
    FreeYuv(src);
    delete src->session;
    src->session = nullptr;
    delete src->pictures;
    src->pictures = nullptr;
    src->negotiated = false;
    src->running = false;
}

gboolean Start(GstBaseSrc *base) {
    GstVxtbSrc *src = GST_VXTB_SRC(base);
    const std::string device = src->device != nullptr ? src->device : "sim";
    const bool pci = device.compare(0, 4, "pci:") == 0;
    if (device != "sim" && !pci) {
        GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("Device invalid: %s", device.c_str()),
                          ("sim (the simulator's board) or pci:DDDD:BB:DD.F (a board behind vfio-pci)"));
        return FALSE;
    }
    // What describes the simulated board means nothing to a real one.
    const char *simOnly = nullptr;
    if (pci && src->fault != nullptr && *src->fault != 0) simOnly = "fault";
    if (pci && src->bridge != VXSIM_BRIDGE_PLAIN) simOnly = "bridge";
    if (pci && src->source != nullptr && strcmp(src->source, "none") == 0) simOnly = "source=none";
    if (simOnly != nullptr) {
        GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS,
                          ("%s is the simulator's, not for device %s", simOnly, device.c_str()),
                          ("with a real board, source names the signal its input carries, the module probes the "
                           "bridge, and faults are struck on the simulator's board only"));
        return FALSE;
    }
    const vxgst::Source *source = vxgst::SourceByName(src->source != nullptr ? src->source : "");
    if (source == nullptr) {
        GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("Source invalid: %s", src->source),
                          ("one of 625i 525i 750p 1125i none"));
        return FALSE;
    }
    vxgst::Settings s;
    s.type = src->boardType;
    s.bridge = src->bridge;
    s.source = source->code;
    s.input = src->input;
    s.scanMode = src->scanMode;
    s.brightness = src->brightness, s.contrast = src->contrast, s.hue = src->hue, s.saturation = src->saturation;
    // A real board's time is real: a thread re-aims its engine unless the
    // clock is given as virtual (the caller's waits re-aim it, as on the
    // simulator's virtual clock).
    s.realClock = src->clock == VXSIM_CLOCK_REAL || (pci && !src->clockSet);
    s.slots = src->slots;
    if (pci) s.device = device.substr(4);
    std::string bad;
    if (!ParseFaults(src->fault, s.faults, bad)) {
        GST_ELEMENT_ERROR(src, RESOURCE, SETTINGS, ("Fault invalid: %s", bad.c_str()),
                          ("NAME[:ARG[:ARG]][,at=TIME][,for=TIME] as in docs/faults.md"));
        return FALSE;
    }
    src->session = new Session;
    if (!src->session->Open(s)) {
        GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Cannot open the board at %s", device.c_str()),
                          ("%s", src->session->error().c_str()));
        Close(src);
        return FALSE;
    }
    if (!src->session->Locked()) {
        GST_ELEMENT_ERROR(src, RESOURCE, READ, ("No signal at the input"),
                          ("board type %d, %s source: the board reports no signal lock (GetSignalParam %d)",
                           src->boardType, source->name, SP_SIGNAL_LOCK));
        Close(src);
        return FALSE;
    }
    src->pictures = new std::vector<Picture>(src->session->Pictures());
    src->haveUnit = false;
    src->captured = src->dropped = 0;
    src->running = false;
    src->flushing = false;
    GST_INFO_OBJECT(src, "board type %d open: %s", src->boardType, Refusals(src, nullptr).c_str());
    return TRUE;
}

gboolean Stop(GstBaseSrc *base) {
    Close(GST_VXTB_SRC(base));
    return TRUE;
}

GstCaps *GetCaps(GstBaseSrc *base, GstCaps *filter) {
    GstVxtbSrc *src = GST_VXTB_SRC(base);
    GstCaps *caps = src->pictures != nullptr ? BoardCaps(src) : gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
    if (filter != nullptr) {
        GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

gboolean Negotiate(GstBaseSrc *base) {
    GstVxtbSrc *src = GST_VXTB_SRC(base);
    GstCaps *ours = BoardCaps(src);
    GstCaps *peer = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(base), nullptr);
    GstCaps *both = gst_caps_intersect_full(peer, ours, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(ours);
    if (gst_caps_is_empty(both)) {
        const std::string why = Refusals(src, peer);
        gchar *asked = gst_caps_to_string(peer);
        GST_ELEMENT_ERROR(src, STREAM, FORMAT, ("The board cannot deliver what downstream takes"),
                          ("board type %d, %s bridge, %s source, scan mode %d: downstream takes %s; %s", src->boardType,
                           src->bridge == VXSIM_BRIDGE_PROBED ? "probed" : "plain", src->source,
                           src->session->info().scanMode, asked, why.c_str()));
        g_free(asked);
        gst_caps_unref(peer);
        gst_caps_unref(both);
        return FALSE;
    }
    gst_caps_unref(peer);
    // Downstream's order decides among the formats it takes, but a converter
    // in front of an encoder that also takes grey (pngenc) lists the board's
    // grey formats first, as it passes them through for free: a colour
    // picture would turn grey on its own. Colour comes first wherever
    // downstream takes it; a grey format is chosen when downstream asks only
    // for grey.
    GstCaps *colour = gst_caps_from_string("video/x-raw, format = (string) { BGR, BGRx }");
    GstCaps *coloured = gst_caps_intersect_full(both, colour, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(colour);
    if (gst_caps_is_empty(coloured)) {
        gst_caps_unref(coloured);
    } else {
        gst_caps_unref(both);
        both = coloured;
    }
    both = gst_caps_fixate(both);
    const gboolean ok = gst_base_src_set_caps(base, both);
    gst_caps_unref(both);
    return ok;
}

gboolean SetCaps(GstBaseSrc *base, GstCaps *caps) {
    GstVxtbSrc *src = GST_VXTB_SRC(base);
    const GstStructure *st = gst_caps_get_structure(caps, 0);
    const gchar *name = gst_structure_get_string(st, "format");
    const Format *format = vxgst::FormatByCaps(name != nullptr ? name : "");
    const Yuv *yuv = YuvByCaps(name);
    FreeYuv(src);
    if (yuv != nullptr && src->pictures != nullptr) {
        const Picture *colour = YuvSource(*src->pictures);
        format = colour != nullptr ? colour->format : nullptr;
    }
    if (format == nullptr || src->session == nullptr) return FALSE;
    if (!src->session->Prepare(*format)) {
        GST_ELEMENT_ERROR(src, STREAM, FORMAT, ("The board cannot deliver %s", name),
                          ("%s", src->session->error().c_str()));
        return FALSE;
    }
    const Picture &picture = src->session->picture();
    if (yuv != nullptr) {
        // Full-range RGB in, BT.601 studio range out, as the caps say. The
        // chroma of interleaved fields is each field's own (GStreamer's
        // interlaced 4:2:0): each field is converted alone.
        const int height = static_cast<int>(picture.interleaved ? picture.rows / 2 : picture.rows);
        src->scaler = sws_getContext(picture.width, height,
                                     picture.format->bytesPerPixel == 4 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24,
                                     picture.width, height, yuv->pixels, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT,
                                     nullptr, nullptr, nullptr);
        src->yuvInfo = new GstVideoInfo;
        if (src->scaler == nullptr || !gst_video_info_from_caps(src->yuvInfo, caps)) {
            GST_ELEMENT_ERROR(
                src, STREAM, FORMAT, ("Cannot convert to %s", name),
                ("libswscale has no conversion from %s %d x %u", picture.format->caps, picture.width, picture.rows));
            FreeYuv(src);
            return FALSE;
        }
        const int *bt601 = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(src->scaler, bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
        src->rgb = new std::vector<uint8_t>(static_cast<size_t>(picture.pitch) * picture.rows);
        src->yuv = yuv->caps;
        // Rows below the picture where its height is not a whole number of
        // chroma rows (of each field's, for interleaved fields).
        src->yuvPadded = picture.rows % (picture.interleaved ? 4 : 2) != 0;
    }
    if (!picture.narrowed.empty())
        GST_ELEMENT_INFO(src, STREAM, FORMAT,
                         ("The board delivers %s narrowed to %d x %u", name, picture.width, picture.rows),
                         ("%s narrowed to %d x %u, the whole picture cannot come: %s", name, picture.width,
                          picture.rows, picture.narrowed.c_str()));
    src->negotiated = true;
    src->running = false;
    GST_INFO_OBJECT(src, "capturing %s %d x %u into %u slots", name, src->session->picture().width,
                    src->session->picture().rows, src->slots);
    return TRUE;
}

gboolean Query(GstBaseSrc *base, GstQuery *query) {
    GstVxtbSrc *src = GST_VXTB_SRC(base);
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        if (src->session == nullptr || !src->negotiated) return FALSE;
        // A buffer leaves once its last line is in host memory, one period
        // after its first; the ring holds it for slots - 1 periods more.
        const GstClockTime period = src->session->picture().periodNs;
        gst_query_set_latency(query, TRUE, period, period * (std::max<guint>(src->slots, 3) - 1));
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_vxtb_src_parent_class)->query(base, query);
}

gboolean Unlock(GstBaseSrc *base) {
    GST_VXTB_SRC(base)->flushing = true;
    return TRUE;
}

gboolean UnlockStop(GstBaseSrc *base) {
    GST_VXTB_SRC(base)->flushing = false;
    return TRUE;
}

// The running time now, or 0 without a clock.
GstClockTime RunningTime(GstVxtbSrc *src) {
    GstClock *clock = gst_element_get_clock(GST_ELEMENT(src));
    if (clock == nullptr) return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(src));
    return now > base ? now - base : 0;
}

struct Check {
    bool any = false;  // the first row holds a marker (the slot's first row is blanked before each buffer)
    uint32_t frame = 0, field = 0;
    uint32_t missing = 0;   // rows with no marker
    uint32_t disorder = 0;  // rows of another frame than the first row's segment
};

// The markers of every picture row of a slot: the first row's frame and
// field, and the rows that hold no picture or another frame.
Check Verify(const Picture &p, const uint8_t *slot, bool progressive) {
    Check c;
    for (size_t s = 0; s < p.segments.size(); ++s) {
        const vxgst::Segment &seg = p.segments[s];
        bool first = true;
        uint32_t segFrame = 0;
        for (uint32_t i = 0; i < seg.rows; ++i) {
            const uint8_t *line = slot + static_cast<size_t>(seg.firstRow + i * seg.rowStride) * p.pitch;
            VxSimLineTag tag;
            if (vxsim_picture_decode(line, p.format->bytesPerPixel, &tag) != 0) {
                ++c.missing;
                continue;
            }
            if (s == 0 && i == 0) c.frame = tag.frame, c.field = tag.field, c.any = true;
            if (first) segFrame = tag.frame, first = false;
            // Interleaved rows of a progressive source, or the two halves of
            // scan mode 3, are allowed their own frames per segment only.
            if (tag.frame != segFrame) ++c.disorder;
        }
        (void)progressive;
    }
    return c;
}

// Converts the slot's rows into the buffer: layouts as the board stores
// them, 10-bit grey widened to 16 bits.
void CopyRows(const Picture &p, const uint8_t *slot, uint8_t *out) {
    const size_t rowBytes = static_cast<size_t>(p.pitch);
    for (const vxgst::Segment &seg : p.segments)
        for (uint32_t i = 0; i < seg.rows; ++i, out += rowBytes) {
            const uint8_t *line = slot + static_cast<size_t>(seg.firstRow + i * seg.rowStride) * rowBytes;
            if (p.format->bytesPerPixel != 2) {
                memcpy(out, line, rowBytes);
                continue;
            }
            const uint16_t *in = reinterpret_cast<const uint16_t *>(line);
            uint16_t *o = reinterpret_cast<uint16_t *>(out);
            for (int32_t x = 0; x < p.width; ++x) {
                const uint16_t v = in[x] & 0x3FF;
                o[x] = static_cast<uint16_t>(v << 6 | v >> 4);
            }
        }
}

GstFlowReturn Fail(GstVxtbSrc *src) {
    src->session->Stop();
    src->running = false;
    return GST_FLOW_ERROR;
}

GstFlowReturn Create(GstPushSrc *push, GstBuffer **out) {
    GstVxtbSrc *src = GST_VXTB_SRC(push);
    Session &session = *src->session;
    const Picture &p = session.picture();
    const vxgst::Source &source = session.source();
    if (!src->running) {
        if (!session.Start()) {
            GST_ELEMENT_ERROR(src, RESOURCE, FAILED, ("Cannot start the capture"), ("%s", session.error().c_str()));
            return GST_FLOW_ERROR;
        }
        src->running = true;
        src->deliveredNs = session.NowNs();
        src->realOffsetNs = static_cast<int64_t>(RunningTime(src)) - static_cast<int64_t>(session.NowNs());
    }
    // The capture has failed when no buffer comes for this long.
    const uint64_t stallNs =
        std::max<uint64_t>(kStallPeriods * p.periodNs, src->clock == VXSIM_CLOCK_REAL ? kStallMinRealNs : 0);
    for (;;) {
        const int slot = session.Take(stallNs, &src->flushing);
        if (src->flushing) {
            session.Release(slot);
            return GST_FLOW_FLUSHING;
        }
        const std::string faults = session.NewFaults();
        if (!faults.empty()) {
            session.Release(slot);
            GST_ELEMENT_ERROR(src, RESOURCE, WRITE, ("DMA fault"), ("%s", faults.c_str()));
            return Fail(src);
        }
        if (slot < 0) {
            // The re-aiming stops first: the module takes one caller at a time.
            session.Stop();
            if (!session.error().empty()) {
                GST_ELEMENT_ERROR(src, RESOURCE, FAILED, ("The capture stopped"), ("%s", session.error().c_str()));
            } else if (!session.Locked()) {
                GST_ELEMENT_ERROR(src, RESOURCE, READ, ("Signal lost"),
                                  ("no frame for %.0f ms: the board reports no signal lock at the input",
                                   static_cast<double>(stallNs) / 1e6));
            } else {
                GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The board delivers no frames"),
                                  ("no frame for %.0f ms although the signal is locked: the board's DMA engine "
                                   "writes no fields",
                                   static_cast<double>(stallNs) / 1e6));
            }
            return Fail(src);
        }
        const gsize bytes =
            src->yuv != nullptr ? GST_VIDEO_INFO_SIZE(src->yuvInfo) : static_cast<gsize>(p.pitch) * p.rows;
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        const uint8_t *rows = session.Slot(slot);
        const bool real = session.real();
        const Check check = real ? Check() : Verify(p, rows, !source.interlaced);
        bool converted = true;
        if (src->yuv != nullptr) {
            CopyRows(p, rows, src->rgb->data());
            // The layout's padding (rows of whole 32-bit words, an even
            // number of luma rows) is not written by the conversion: blank,
            // never what the memory held before.
            if (src->yuvPadded) memset(map.data, 0, map.size);
            // One pass of the whole picture, or one a field: its rows every
            // other one, in the planes' every other row from the field's.
            const guint fields = p.interleaved ? 2 : 1;
            const int height = static_cast<int>(p.rows / fields);
            for (guint f = 0; f < fields && converted; ++f) {
                const uint8_t *in[4] = {src->rgb->data() + static_cast<size_t>(f) * p.pitch, nullptr, nullptr, nullptr};
                const int inStrides[4] = {p.pitch * static_cast<int>(fields), 0, 0, 0};
                uint8_t *planes[4] = {};
                int strides[4] = {};
                for (guint i = 0; i < GST_VIDEO_INFO_N_PLANES(src->yuvInfo); ++i) {
                    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(src->yuvInfo, i);
                    planes[i] = map.data + GST_VIDEO_INFO_PLANE_OFFSET(src->yuvInfo, i) + f * stride;
                    strides[i] = stride * static_cast<int>(fields);
                }
                converted = sws_scale(src->scaler, in, inStrides, 0, height, planes, strides) == height;
            }
        } else {
            CopyRows(p, rows, map.data);
        }
        gst_buffer_unmap(buffer, &map);
        if (!converted) {
            session.Release(slot);
            gst_buffer_unref(buffer);
            GST_ELEMENT_ERROR(src, STREAM, FORMAT, ("Cannot convert to %s", src->yuv),
                              ("sws_scale did not convert the %u rows of ring slot %d", p.rows, slot));
            return Fail(src);
        }
        const uint64_t slotUnit = session.SlotUnit(slot);
        session.Release(slot);
        if (!real && !check.any) {
            gst_buffer_unref(buffer);
            GST_ELEMENT_ERROR(src, STREAM, DECODE, ("The board wrote a frame without picture"),
                              ("the first of the %u rows of ring slot %d holds no picture (%u rows without any): the "
                               "DMA engine wrote nothing there, and a black frame is not delivered",
                               p.rows, slot, check.missing));
            return Fail(src);
        }
        // The buffer's source number: its field of an interlaced source
        // where a buffer is one field, else its frame.
        const bool byField = p.fieldPerBuffer && source.interlaced;
        const uint32_t raw = byField ? 2 * check.frame + check.field : check.frame;
        const uint64_t modulo = byField ? 2ull * kFrameModulo : kFrameModulo;
        const uint64_t ahead = (raw + modulo - src->lastUnit % modulo) % modulo;
        if (!real && src->haveUnit && (ahead == 0 || ahead > modulo / 2)) {
            // No newer than the last buffer delivered: nothing new.
            gst_buffer_unref(buffer);
            if (session.NowNs() - src->deliveredNs > stallNs) {
                session.Stop();
                GST_ELEMENT_ERROR(
                    src, RESOURCE, READ, ("The board delivers no new frames"),
                    ("for %.0f ms every slot the engine finished held frame %" G_GUINT64_FORMAT " or older",
                     static_cast<double>(stallNs) / 1e6, src->lastUnit));
                return Fail(src);
            }
            continue;
        }
        // A real board's buffers are numbered by the ring (the engine's
        // first frame 0), the simulator's by their markers.
        const uint64_t unit = real ? slotUnit : src->haveUnit ? src->lastUnit + ahead : raw;
        if (check.missing != 0 || check.disorder != 0) {
            GST_ELEMENT_WARNING(
                src, STREAM, DECODE, ("Frame %" G_GUINT64_FORMAT " incomplete", unit),
                ("%u of %u rows hold no picture, %u rows another frame's", check.missing, p.rows, check.disorder));
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
        }
        const uint64_t unitNs = p.periodNs / p.unitsPerBuffer;
        const uint64_t startNs = unit * unitNs;
        if (!src->haveUnit) {
            src->firstStartNs = startNs;
            // A real board's first buffer began a period before it was
            // found, on the running clock when a thread re-aims (its time
            // is real), from 0 when the waits re-aim.
            const GstClockTime now = session.settings().realClock ? RunningTime(src) : 0;
            src->firstUnit = unit;
            src->firstPtsNs = now > p.periodNs ? now - p.periodNs : 0;
        }
        uint64_t lost = 0;
        if (src->haveUnit && unit > src->lastUnit + p.unitsPerBuffer)
            lost = (unit - src->lastUnit - p.unitsPerBuffer) / p.unitsPerBuffer;
        if (!src->haveUnit || lost != 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        src->haveUnit = true;
        src->lastUnit = unit;
        src->deliveredNs = session.NowNs();
        GstClockTime pts;
        if (real) {
            pts = src->firstPtsNs + (unit - src->firstUnit) * unitNs;
        } else if (src->clock == VXSIM_CLOCK_REAL) {
            const int64_t t = static_cast<int64_t>(startNs) + src->realOffsetNs;
            pts = t > 0 ? static_cast<GstClockTime>(t) : 0;
        } else {
            pts = startNs - src->firstStartNs;
        }
        GST_BUFFER_PTS(buffer) = pts;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(buffer) = p.periodNs;
        GST_BUFFER_OFFSET(buffer) = unit;
        GST_BUFFER_OFFSET_END(buffer) = unit + p.unitsPerBuffer;
        // A real board's engine begins with a frame's first field.
        const bool bottom = real ? unit % 2 == 1 : check.field != 0;
        if (byField)
            GST_BUFFER_FLAG_SET(buffer, bottom ? GST_VIDEO_BUFFER_FLAG_BOTTOM_FIELD : GST_VIDEO_BUFFER_FLAG_TOP_FIELD);
        ++src->captured;
        if (lost != 0) {
            src->dropped += lost;
            GST_WARNING_OBJECT(src, "%" G_GUINT64_FORMAT " buffers lost before source number %" G_GUINT64_FORMAT, lost,
                               unit);
            GstMessage *qos = gst_message_new_qos(GST_OBJECT(src), TRUE, pts, GST_CLOCK_TIME_NONE, pts, p.periodNs);
            gst_message_set_qos_stats(qos, GST_FORMAT_BUFFERS, src->captured, src->dropped);
            gst_element_post_message(GST_ELEMENT(src), qos);
        }
        *out = buffer;
        return GST_FLOW_OK;
    }
}

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstVxtbSrc *src = GST_VXTB_SRC(object);
    switch (id) {
    case PROP_BOARD_TYPE: src->boardType = g_value_get_int(value); break;
    case PROP_BRIDGE: src->bridge = g_value_get_enum(value); break;
    case PROP_SOURCE:
        g_free(src->source);
        src->source = g_value_dup_string(value);
        break;
    case PROP_INPUT: src->input = g_value_get_int(value); break;
    case PROP_DEVICE:
        g_free(src->device);
        src->device = g_value_dup_string(value);
        break;
    case PROP_SCAN_MODE: src->scanMode = g_value_get_int(value); break;
    case PROP_BRIGHTNESS: src->brightness = g_value_get_int(value); break;
    case PROP_CONTRAST: src->contrast = g_value_get_int(value); break;
    case PROP_HUE: src->hue = g_value_get_int(value); break;
    case PROP_SATURATION: src->saturation = g_value_get_int(value); break;
    case PROP_CLOCK:
        src->clock = g_value_get_enum(value);
        src->clockSet = true;
        break;
    case PROP_FAULT:
        g_free(src->fault);
        src->fault = g_value_dup_string(value);
        break;
    case PROP_SLOTS: src->slots = g_value_get_uint(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstVxtbSrc *src = GST_VXTB_SRC(object);
    switch (id) {
    case PROP_BOARD_TYPE: g_value_set_int(value, src->boardType); break;
    case PROP_BRIDGE: g_value_set_enum(value, src->bridge); break;
    case PROP_SOURCE: g_value_set_string(value, src->source); break;
    case PROP_INPUT: g_value_set_int(value, src->input); break;
    case PROP_DEVICE: g_value_set_string(value, src->device); break;
    case PROP_SCAN_MODE: g_value_set_int(value, src->scanMode); break;
    case PROP_BRIGHTNESS: g_value_set_int(value, src->brightness); break;
    case PROP_CONTRAST: g_value_set_int(value, src->contrast); break;
    case PROP_HUE: g_value_set_int(value, src->hue); break;
    case PROP_SATURATION: g_value_set_int(value, src->saturation); break;
    case PROP_CLOCK: g_value_set_enum(value, src->clock); break;
    case PROP_FAULT: g_value_set_string(value, src->fault); break;
    case PROP_SLOTS: g_value_set_uint(value, src->slots); break;
    case PROP_CAPTURED: g_value_set_uint64(value, src->captured); break;
    case PROP_DROPPED: g_value_set_uint64(value, src->dropped); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void Finalize(GObject *object) {
    GstVxtbSrc *src = GST_VXTB_SRC(object);
    Close(src);
    g_free(src->source);
    g_free(src->device);
    g_free(src->fault);
    src->flushing.~atomic();
    G_OBJECT_CLASS(gst_vxtb_src_parent_class)->finalize(object);
}

GParamSpec *IntProperty(const char *name, const char *blurb, int min, int max, int def) {
    return g_param_spec_int(name, name, blurb, min, max, def,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}

}  // namespace

static void gst_vxtb_src_class_init(GstVxtbSrcClass *klass) {
    GObjectClass *object = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *base = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass *push = GST_PUSH_SRC_CLASS(klass);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    const GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    const GParamFlags ro = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object, PROP_BOARD_TYPE,
        IntProperty("board-type", "Board type code (4101-4105, 4201, 4202)", 0, 9999, VX_TYPE_4102));
    g_object_class_install_property(
        object, PROP_BRIDGE,
        g_param_spec_enum("bridge", "bridge", "PCI bridge variant of the board", BridgeType(), VXSIM_BRIDGE_PLAIN, rw));
    g_object_class_install_property(
        object, PROP_SOURCE,
        g_param_spec_string("source", "source", "Signal at the simulated input: 625i, 525i, 750p, 1125i or none",
                            "625i", rw));
    g_object_class_install_property(
        object, PROP_INPUT,
        IntProperty("input", "Input source (SetVideoParam 1); -1 the board's default", -1, 65535, -1));
    g_object_class_install_property(
        object, PROP_DEVICE,
        g_param_spec_string(
            "device", "device",
            "The board: sim (the simulator's), or pci:DDDD:BB:DD.F, a board behind vfio-pci reached through the VFIO "
            "platform (which the program must load first: LD_PRELOAD=libvxbus-vfio.so)",
            "sim", rw));
    g_object_class_install_property(
        object, PROP_SCAN_MODE,
        IntProperty("scan-mode",
                    "Scan mode (SetCaptureParam 10): 0 each field alone, 1 fields interleaved, 2 each field on every "
                    "other row, 3 field 0 above field 1, 4 fields interleaved by frame index pairs; -1 the board's",
                    -1, 4, -1));
    g_object_class_install_property(
        object, PROP_BRIGHTNESS,
        IntProperty("brightness", "Brightness (SetVideoParam 2); -1 the default", -1, G_MAXINT, -1));
    g_object_class_install_property(
        object, PROP_CONTRAST, IntProperty("contrast", "Contrast (SetVideoParam 3); -1 the default", -1, G_MAXINT, -1));
    g_object_class_install_property(object, PROP_HUE,
                                    IntProperty("hue", "Hue (SetVideoParam 4); -1 the default", -1, G_MAXINT, -1));
    g_object_class_install_property(
        object, PROP_SATURATION,
        IntProperty("saturation", "Saturation (SetVideoParam 5); -1 the default", -1, G_MAXINT, -1));
    g_object_class_install_property(
        object, PROP_CLOCK,
        g_param_spec_enum("clock", "clock", "The simulator's clock", ClockType(), VXSIM_CLOCK_VIRTUAL, rw));
    g_object_class_install_property(
        object, PROP_FAULT,
        g_param_spec_string("fault", "fault",
                            "Hardware faults to strike, as vxtb --fault takes them (docs/faults.md), ';' between",
                            nullptr, rw));
    g_object_class_install_property(object, PROP_SLOTS,
                                    g_param_spec_uint("slots", "slots", "Frame slots in the ring", 3, 64, 6, rw));
    g_object_class_install_property(
        object, PROP_CAPTURED, g_param_spec_uint64("captured", "captured", "Buffers delivered", 0, G_MAXUINT64, 0, ro));
    g_object_class_install_property(
        object, PROP_DROPPED,
        g_param_spec_uint64("dropped", "dropped", "Source frames (fields, in scan modes 0 and 2) lost", 0, G_MAXUINT64,
                            0, ro));

    gst_element_class_set_static_metadata(element, "VX board source", "Source/Video",
                                          "Frames from a VX capture board (the simulator's, or one behind vfio-pci)",
                                          "vxtb23");
    gst_element_class_add_static_pad_template(element, &kSrcTemplate);
    base->start = Start;
    base->stop = Stop;
    base->get_caps = GetCaps;
    base->negotiate = Negotiate;
    base->set_caps = SetCaps;
    base->query = Query;
    base->unlock = Unlock;
    base->unlock_stop = UnlockStop;
    push->create = Create;
}

static void gst_vxtb_src_init(GstVxtbSrc *src) {
    new (&src->flushing) std::atomic<bool>(false);
    src->boardType = VX_TYPE_4102;
    src->bridge = VXSIM_BRIDGE_PLAIN;
    src->source = g_strdup("625i");
    src->input = -1;
    src->device = g_strdup("sim");
    src->scanMode = -1;
    src->brightness = src->contrast = src->hue = src->saturation = -1;
    src->clock = VXSIM_CLOCK_VIRTUAL;
    src->clockSet = false;
    src->fault = nullptr;
    src->slots = 6;
    src->session = nullptr;
    src->pictures = nullptr;
    src->yuv = nullptr;
    src->scaler = nullptr;
    src->yuvInfo = nullptr;
    src->rgb = nullptr;
    src->negotiated = false;
    src->running = false;
    gst_base_src_set_live(GST_BASE_SRC(src), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(src), GST_FORMAT_TIME);
}

static gboolean plugin_init(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(vxtbsrc_debug, "vxtbsrc", 0, "VX board source");
    return gst_element_register(plugin, "vxtbsrc", GST_RANK_NONE, gst_vxtb_src_get_type());
}

#define PACKAGE "vxtb23"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vxtb, "VX capture boards", plugin_init, "0.1.0", "Proprietary",
                  "vxtb23", "vxtb23")
