#include "retrieval/core/page_media_scan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <gumbo.h>
#include <memory>

namespace retrieval {

namespace {

struct KindName {
    const char* extension; // without the dot
    MediaKind kind;
};

constexpr KindName kExtensions[] = {
    {"m3u8", MediaKind::Hls},      {"mpd", MediaKind::Dash},  {"mp4", MediaKind::Mp4},
    {"m4v", MediaKind::Mp4},       {"webm", MediaKind::WebM}, {"mkv", MediaKind::Matroska},
    {"mov", MediaKind::QuickTime}, {"flv", MediaKind::Flv},   {"avi", MediaKind::Avi},
    {"ogv", MediaKind::OggVideo},  {"mp3", MediaKind::Mp3},   {"m4a", MediaKind::M4a},
    {"ogg", MediaKind::OggAudio},
};

constexpr KindName kTypes[] = {
    {"application/x-mpegurl", MediaKind::Hls},
    {"application/vnd.apple.mpegurl", MediaKind::Hls},
    {"audio/mpegurl", MediaKind::Hls},
    {"audio/x-mpegurl", MediaKind::Hls},
    {"application/dash+xml", MediaKind::Dash},
    {"video/mp4", MediaKind::Mp4},
    {"video/x-m4v", MediaKind::Mp4},
    {"video/webm", MediaKind::WebM},
    {"audio/webm", MediaKind::WebM},
    {"video/x-matroska", MediaKind::Matroska},
    {"video/quicktime", MediaKind::QuickTime},
    {"video/x-flv", MediaKind::Flv},
    {"video/x-msvideo", MediaKind::Avi},
    {"video/avi", MediaKind::Avi},
    {"video/ogg", MediaKind::OggVideo},
    {"audio/mpeg", MediaKind::Mp3},
    {"audio/mp3", MediaKind::Mp3},
    {"audio/mp4", MediaKind::M4a},
    {"audio/x-m4a", MediaKind::M4a},
    {"audio/ogg", MediaKind::OggAudio},
};

// Lower rank sorts first.
int rankOf(MediaKind kind) {
    switch (kind) {
    case MediaKind::Hls:
        return 0;
    case MediaKind::Dash:
        return 1;
    case MediaKind::Mp3:
    case MediaKind::M4a:
    case MediaKind::OggAudio:
        return 3;
    case MediaKind::Unknown:
        return 4;
    default:
        return 2;
    }
}

// A candidate as found, before resolution.
struct Found {
    QString value;
    MediaKind kind = MediaKind::Unknown; // from a type attribute
    qint64 sizeHint = 0;
    bool needsMediaPath = false; // kept only when its path names a media kind
    bool fromPreviewTag = false; // an og:/twitter: meta tag
};

QString attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, name);
    return attr ? QString::fromUtf8(attr->value) : QString();
}

// The first run of digits, so "720p", "1080" and "HD 720" all give a number.
qint64 leadingNumber(const QString& text) {
    qint64 value = 0;
    bool seen = false;
    for (QChar c : text) {
        if (c.isDigit()) {
            seen = true;
            value = std::min<qint64>(value * 10 + c.digitValue(), qint64(1) << 40);
        } else if (seen) {
            break;
        }
    }
    return value;
}

qint64 hintOf(const GumboElement& element) {
    qint64 hint = 0;
    for (const char* name : {"res", "size", "height", "label", "data-res", "data-quality"}) {
        hint = std::max(hint, leadingNumber(attribute(element, name)));
    }
    return hint;
}

// The text inside an element (a script's source), joined.
QString textOf(const GumboNode* node) {
    QString text;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA) {
            text += QString::fromUtf8(child->v.text.text);
        }
    }
    return text;
}

// Absolute http(s) addresses in free text, also as a script writes them inside
// a JSON or JavaScript string ("https:\/\/cdn\/v.mp4?a=1\u0026b=2").
const QRegularExpression& addressPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(https?:\\?/\\?/(?:[^\s"'<>\\]|\\/|\\u[0-9a-fA-F]{4})+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString decodeJsonEscapes(QString text) {
    text.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    static const QRegularExpression unicode(QStringLiteral(R"(\\u([0-9a-fA-F]{4}))"));
    QString out;
    qsizetype last = 0;
    auto it = unicode.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += QChar(char16_t(match.capturedView(1).toUShort(nullptr, 16)));
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

void collectTextAddresses(const QString& text, std::vector<Found>& found) {
    // Cheap test first: most text holds no address ("\/\/" in script strings).
    if (!text.contains(QLatin1String("http"), Qt::CaseInsensitive)) {
        return;
    }
    auto it = addressPattern().globalMatch(text);
    while (it.hasNext()) {
        QString address = decodeJsonEscapes(it.next().captured(0));
        // Sentence punctuation after an address is not part of it.
        while (!address.isEmpty() && QStringLiteral(".,;:)]}!?").contains(address.back())) {
            address.chop(1);
        }
        found.push_back({address, MediaKind::Unknown, 0, true, false});
    }
}

bool hasType(const QJsonObject& object, const QString& type) {
    const QJsonValue value = object.value(QStringLiteral("@type"));
    if (value.isString()) {
        return value.toString() == type;
    }
    const QJsonArray types = value.toArray();
    return std::any_of(types.begin(), types.end(),
                       [&](const QJsonValue& v) { return v.toString() == type; });
}

void collectJsonLd(const QJsonValue& value, int depth, std::vector<Found>& found) {
    if (depth > 32) {
        return;
    }
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) {
            collectJsonLd(item, depth + 1, found);
        }
        return;
    }
    if (!value.isObject()) {
        return;
    }
    const QJsonObject object = value.toObject();
    if (hasType(object, QStringLiteral("VideoObject"))) {
        const QJsonValue heightValue = object.value(QStringLiteral("height"));
        const qint64 hint = heightValue.isDouble()
                                ? qint64(std::clamp(heightValue.toDouble(), 0.0, 1e9))
                                : leadingNumber(heightValue.toString());
        const QString content = object.value(QStringLiteral("contentUrl")).toString();
        if (!content.isEmpty()) {
            found.push_back({content, MediaKind::Unknown, hint, false, false});
        }
        const QString embed = object.value(QStringLiteral("embedUrl")).toString();
        if (!embed.isEmpty()) {
            // An embed address is usually a player page; only a media address counts.
            found.push_back({embed, MediaKind::Unknown, hint, true, false});
        }
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isObject() || it.value().isArray()) {
            collectJsonLd(it.value(), depth + 1, found);
        }
    }
}

struct Walk {
    std::vector<Found> found;
    QString baseHref;
    bool baseSeen = false;
    QString previewType; // og:video:type
};

void addMediaElement(const GumboNode* node, Walk& walk) {
    const GumboElement& element = node->v.element;
    const QString src = attribute(element, "src");
    if (!src.isEmpty()) {
        walk.found.push_back(
            {src, mediaKindOfType(attribute(element, "type")), hintOf(element), false, false});
    }
    const GumboVector& children = element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_SOURCE) {
            const QString childSrc = attribute(child->v.element, "src");
            if (!childSrc.isEmpty()) {
                walk.found.push_back({childSrc,
                                      mediaKindOfType(attribute(child->v.element, "type")),
                                      hintOf(child->v.element), false, false});
            }
        }
    }
}

void visitElement(const GumboNode* node, Walk& walk) {
    const GumboElement& element = node->v.element;
    switch (element.tag) {
    case GUMBO_TAG_BASE:
        if (!walk.baseSeen && gumbo_get_attribute(&element.attributes, "href")) {
            walk.baseSeen = true;
            walk.baseHref = attribute(element, "href");
        }
        break;
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
        addMediaElement(node, walk);
        break;
    case GUMBO_TAG_META: {
        QString key = attribute(element, "property");
        if (key.isEmpty()) {
            key = attribute(element, "name");
        }
        key = key.trimmed().toLower();
        const QString content = attribute(element, "content");
        if (key == QLatin1String("og:video:type")) {
            walk.previewType = content;
        } else if (!content.isEmpty() &&
                   (key == QLatin1String("og:video:secure_url") ||
                    key == QLatin1String("og:video:url") || key == QLatin1String("og:video") ||
                    key == QLatin1String("twitter:player:stream"))) {
            walk.found.push_back({content, MediaKind::Unknown, 0, false, true});
        }
        break;
    }
    case GUMBO_TAG_A: {
        const QString href = attribute(element, "href");
        if (!href.isEmpty()) {
            walk.found.push_back({href, MediaKind::Unknown, 0, true, false});
        }
        break;
    }
    case GUMBO_TAG_SCRIPT: {
        const QString text = textOf(node);
        if (attribute(element, "type").trimmed().toLower() ==
            QLatin1String("application/ld+json")) {
            const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
            collectJsonLd(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), 0,
                          walk.found);
        } else {
            collectTextAddresses(text, walk.found);
        }
        return; // the script's text node is read here
    }
    default:
        break;
    }
    // Addresses in any attribute (data-src, data-config and the like).
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        collectTextAddresses(QString::fromUtf8(attr->value), walk.found);
    }
}

// Document order, without recursion: a deeply nested page cannot exhaust the stack.
void walkTree(const GumboNode* root, Walk& walk) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_TEXT) {
            collectTextAddresses(QString::fromUtf8(node->v.text.text), walk.found);
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE &&
            node->type != GUMBO_NODE_DOCUMENT) {
            continue;
        }
        const GumboVector* children = &node->v.document.children;
        if (node->type != GUMBO_NODE_DOCUMENT) {
            visitElement(node, walk);
            if (node->v.element.tag == GUMBO_TAG_SCRIPT) {
                continue;
            }
            children = &node->v.element.children;
        }
        for (unsigned i = children->length; i > 0; --i) {
            stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
        }
    }
}

QUrl resolveAddress(const QUrl& base, const QString& value) {
    const QUrl relative(value.trimmed(), QUrl::TolerantMode);
    if (!relative.isValid()) {
        return {};
    }
    const QUrl absolute = base.resolved(relative);
    const QString scheme = absolute.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        absolute.host().isEmpty()) {
        return {};
    }
    return absolute;
}

// Resolves, filters, merges duplicates and sorts best first.
std::vector<MediaCandidate> rank(const std::vector<Found>& found, const QUrl& base) {
    std::vector<MediaCandidate> out;
    for (const Found& f : found) {
        const QUrl url = resolveAddress(base, f.value);
        if (url.isEmpty()) {
            continue;
        }
        const MediaKind byPath = mediaKindOfAddress(url);
        if (f.needsMediaPath && byPath == MediaKind::Unknown) {
            continue;
        }
        const MediaKind kind = f.kind != MediaKind::Unknown ? f.kind : byPath;
        const QString address = url.toString(QUrl::FullyEncoded);
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const MediaCandidate& c) { return c.address == address; });
        if (same == out.end()) {
            out.push_back({address, kind, f.sizeHint});
        } else {
            if (same->kind == MediaKind::Unknown) {
                same->kind = kind;
            }
            same->sizeHint = std::max(same->sizeHint, f.sizeHint);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const MediaCandidate& a, const MediaCandidate& b) {
        if (rankOf(a.kind) != rankOf(b.kind)) {
            return rankOf(a.kind) < rankOf(b.kind);
        }
        return a.sizeHint > b.sizeHint;
    });
    return out;
}

} // namespace

MediaKind mediaKindOfAddress(const QUrl& address) {
    const QString path = address.path().toLower();
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0) {
        return MediaKind::Unknown;
    }
    const QStringView extension = QStringView(path).mid(dot + 1);
    for (const KindName& entry : kExtensions) {
        if (extension == QLatin1String(entry.extension)) {
            return entry.kind;
        }
    }
    return MediaKind::Unknown;
}

MediaKind mediaKindOfType(const QString& mimeType) {
    const QString type = mimeType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    for (const KindName& entry : kTypes) {
        if (type == QLatin1String(entry.extension)) {
            return entry.kind;
        }
    }
    return MediaKind::Unknown;
}

bool isManifest(MediaKind kind) {
    return kind == MediaKind::Hls || kind == MediaKind::Dash;
}

QString mediaKindText(MediaKind kind) {
    switch (kind) {
    case MediaKind::Hls:
        return QStringLiteral("HLS stream");
    case MediaKind::Dash:
        return QStringLiteral("DASH stream");
    case MediaKind::Mp4:
        return QStringLiteral("MP4 video");
    case MediaKind::WebM:
        return QStringLiteral("WebM video");
    case MediaKind::Matroska:
        return QStringLiteral("Matroska video");
    case MediaKind::QuickTime:
        return QStringLiteral("QuickTime video");
    case MediaKind::Flv:
        return QStringLiteral("FLV video");
    case MediaKind::Avi:
        return QStringLiteral("AVI video");
    case MediaKind::OggVideo:
        return QStringLiteral("Ogg video");
    case MediaKind::Mp3:
        return QStringLiteral("MP3 audio");
    case MediaKind::M4a:
        return QStringLiteral("M4A audio");
    case MediaKind::OggAudio:
        return QStringLiteral("Ogg audio");
    case MediaKind::Unknown:
        break;
    }
    return QStringLiteral("video");
}

QString foundMediaText(MediaKind kind) {
    return QStringLiteral("Found ") + mediaKindText(kind);
}

std::vector<MediaCandidate> scanPageMedia(QByteArrayView page, const QUrl& pageAddress) {
    // The marker scanner reads a page up to its first NUL; so does this one.
    const qsizetype nul = page.indexOf('\0');
    if (nul >= 0) {
        page = page.first(nul);
    }
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), std::size_t(page.size())),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    Walk walk;
    if (output) {
        walkTree(output->document, walk);
    }
    // A preview tag's address without an extension takes og:video:type; one
    // that names a page or a plug-in player is no media.
    const MediaKind previewKind = mediaKindOfType(walk.previewType);
    const bool previewIsPage = walk.previewType.contains(QLatin1String("html")) ||
                               walk.previewType.contains(QLatin1String("flash"));
    std::vector<Found> kept;
    for (Found& f : walk.found) {
        if (f.fromPreviewTag) {
            if (previewKind != MediaKind::Unknown) {
                f.kind = previewKind;
            } else if (previewIsPage) {
                f.needsMediaPath = true;
            }
        }
        kept.push_back(std::move(f));
    }
    const QUrl base =
        walk.baseSeen ? pageAddress.resolved(QUrl(walk.baseHref.trimmed())) : pageAddress;
    return rank(kept, base);
}

std::vector<MediaCandidate> rankLiveAddresses(const QStringList& playerSources,
                                              const QStringList& resources,
                                              const QUrl& pageAddress) {
    std::vector<Found> found;
    for (const QString& source : playerSources) {
        found.push_back({source, MediaKind::Unknown, 0, false, false});
    }
    for (const QString& resource : resources) {
        found.push_back({resource, MediaKind::Unknown, 0, true, false});
    }
    return rank(found, pageAddress);
}

} // namespace retrieval
