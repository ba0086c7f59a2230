#include "retrieval/core/page_media_scan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <gumbo.h>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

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

// Limits that keep a scan's cost linear in the page's size whatever the page
// holds; real pages stay far below them.
constexpr std::size_t kMaxOpenElements = 256;
constexpr int kMaxAttributes = 64;                     // per tag
constexpr std::size_t kMaxAttributeBytes = 256 * 1024; // one attribute, name and value
constexpr std::size_t kTextBreakBytes = 64 * 1024;     // text the parser reads in one run
constexpr std::size_t kMaxTitleBytes = 64 * 1024;      // a title's or textarea's text
// Addresses kept from one page, for each way a page names them, so that a
// flood of one kind (links, JSON-LD) cannot crowd out a video element.
constexpr std::size_t kMaxFoundOfAKind = 1000;
constexpr std::size_t kMaxSourcesOfAnElement = 64;
constexpr qsizetype kMaxJsonLdBytes = 1024 * 1024;        // one JSON-LD block
constexpr qsizetype kJsonLdBudgetBytes = 4 * 1024 * 1024; // all JSON-LD of a page
constexpr char kScriptMark[] = "data-clipharbor-script";  // a script's index in ParserInput

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c + ('a' - 'A'));
        }
    }
    return out;
}

bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isVoidElement(const std::string& name) {
    return isOneOf(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame",
                          "hr", "image", "img", "input", "keygen", "link", "meta", "param",
                          "source", "track", "wbr"});
}

// Start tags that end an open <p>.
bool closesParagraph(const std::string& name) {
    return isOneOf(
        name, {"address", "article", "aside",    "blockquote", "center", "details", "dialog", "dir",
               "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "form",   "h1",
               "h2",      "h3",      "h4",       "h5",         "h6",     "header",  "hgroup", "hr",
               "li",      "dd",      "dt",       "main",       "menu",   "nav",     "ol",     "p",
               "pre",     "section", "summary",  "table",      "ul"});
}

// The page as the HTML parser is given it: the same tags, attributes and text
// in the same order, but never more than kMaxOpenElements open elements nor
// kMaxAttributes attributes on a tag, text broken into runs, and script texts
// taken out (the scan reads them itself; each script tag carries its index).
// Gumbo's tree building costs the depth of open elements per tag and the
// count of attributes per attribute, and it has no limit on either; this
// pass is a single linear walk over the bytes that only bounds what gumbo
// builds. What it tracks of the tree is an estimate that errs on the deep
// side: every element it counts as closed it closes with an end tag of its
// own, so the parser's tree is never deeper than the estimate.
class ParserInput {
public:
    ParserInput(std::string_view page, const std::atomic<bool>* cancel) : page_(page) {
        html.reserve(page.size() + page.size() / 8);
        run(cancel);
    }

    std::string html;
    std::vector<std::string_view> scripts; // views into the page
    bool cancelled = false;

private:
    struct Tag {
        std::string_view rawName;
        std::vector<std::string_view> attributes; // raw, as written; at most kMaxAttributes
        bool selfClosing = false;
    };

    void run(const std::atomic<bool>* cancel) {
        unsigned steps = 0;
        while (at_ < page_.size()) {
            if (cancel != nullptr && (++steps & 255u) == 0 &&
                cancel->load(std::memory_order_relaxed)) {
                cancelled = true;
                return;
            }
            const std::size_t lt = page_.find('<', at_);
            if (lt == std::string_view::npos) {
                text(page_.substr(at_));
                at_ = page_.size();
                break;
            }
            text(page_.substr(at_, lt - at_));
            at_ = lt;
            markup();
        }
    }

    char byteAt(std::size_t i) const { return i < page_.size() ? page_[i] : '\0'; }

    // Text as written, except that a '<' that starts no tag is written as a
    // reference: nothing dropped around it can then join it into a tag.
    void text(std::string_view run) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const char c = run[i];
            const bool breakHere =
                textRun_ >= kTextBreakBytes && (isHtmlSpace(c) || textRun_ >= 4 * kTextBreakBytes);
            if (c == '<' || breakHere) {
                html.append(run.substr(from, i - from));
                from = i;
                if (c == '<') {
                    html += "&lt;";
                    from = i + 1;
                }
                if (breakHere) {
                    html += "<!---->"; // a node of its own: the parser allocates
                    textRun_ = 0;
                }
            }
            ++textRun_;
        }
        html.append(run.substr(from));
    }

    void skipPast(char end, std::size_t from) {
        const std::size_t at = page_.find(end, from);
        at_ = at == std::string_view::npos ? page_.size() : at + 1;
    }

    void markup() {
        const char next = byteAt(at_ + 1);
        if (isAsciiAlpha(next)) {
            startTag();
        } else if (next == '/') {
            const char after = byteAt(at_ + 2);
            if (isAsciiAlpha(after)) {
                endTag();
            } else if (after == '>') {
                at_ += 3;
            } else {
                skipPast('>', at_ + 2); // a bogus comment
            }
        } else if (next == '!') {
            if (page_.substr(at_ + 2, 2) == "--") {
                comment();
            } else {
                const std::size_t from = at_;
                skipPast('>', at_ + 2);
                const std::string_view declaration = page_.substr(from, at_ - from);
                if (lowerAscii(declaration.substr(0, 9)) == "<!doctype") {
                    html.append(declaration); // quirks or not changes how tables nest
                }
            }
        } else if (next == '?') {
            skipPast('>', at_ + 2);
        } else {
            text(page_.substr(at_, 1));
            ++at_;
        }
    }

    void comment() {
        const std::size_t from = at_ + 4;
        if (byteAt(from) == '>') {
            at_ = from + 1;
        } else if (byteAt(from) == '-' && byteAt(from + 1) == '>') {
            at_ = from + 2;
        } else {
            const std::size_t end = page_.find("-->", from);
            at_ = end == std::string_view::npos ? page_.size() : end + 3;
        }
    }

    // Reads the tag at at_ (its name starts at nameStart); false when the page
    // ends inside it (the parser drops such a tag too).
    bool readTag(std::size_t nameStart, Tag& tag) {
        const std::size_t n = page_.size();
        std::size_t i = nameStart;
        while (i < n && !isHtmlSpace(page_[i]) && page_[i] != '/' && page_[i] != '>') {
            ++i;
        }
        tag.rawName = page_.substr(nameStart, i - nameStart);
        int count = 0;
        for (;;) {
            while (i < n && (isHtmlSpace(page_[i]) || page_[i] == '/')) {
                tag.selfClosing = page_[i] == '/' && byteAt(i + 1) == '>';
                ++i;
            }
            if (i >= n) {
                return false;
            }
            if (page_[i] == '>') {
                at_ = i + 1;
                return true;
            }
            tag.selfClosing = false;
            const std::size_t start = i++; // a first '=' belongs to the name
            while (i < n && !isHtmlSpace(page_[i]) && page_[i] != '/' && page_[i] != '>' &&
                   page_[i] != '=') {
                ++i;
            }
            std::size_t j = i;
            while (j < n && isHtmlSpace(page_[j])) {
                ++j;
            }
            if (j < n && page_[j] == '=') {
                ++j;
                while (j < n && isHtmlSpace(page_[j])) {
                    ++j;
                }
                if (j >= n) {
                    return false;
                }
                if (page_[j] == '"' || page_[j] == '\'') {
                    const std::size_t close = page_.find(page_[j], j + 1);
                    if (close == std::string_view::npos) {
                        return false;
                    }
                    i = close + 1;
                } else {
                    while (j < n && !isHtmlSpace(page_[j]) && page_[j] != '>') {
                        ++j;
                    }
                    i = j;
                }
            }
            if (count < kMaxAttributes && i - start <= kMaxAttributeBytes) {
                tag.attributes.push_back(page_.substr(start, i - start));
            }
            ++count;
        }
    }

    void writeStartTag(const std::string& name, const Tag& tag, std::string_view extra = {}) {
        html += '<';
        html += name;
        html.append(extra);
        for (std::string_view attribute : tag.attributes) {
            html += ' ';
            html.append(attribute);
        }
        html += tag.selfClosing ? "/>" : ">";
        textRun_ = 0;
    }

    // Where the text of a raw-text element ends ("</name" and a delimiter)
    // and where the page goes on after its end tag.
    std::pair<std::size_t, std::size_t> rawTextEnd(const std::string& name) const {
        std::size_t i = at_;
        for (;;) {
            const std::size_t p = page_.find("</", i);
            if (p == std::string_view::npos) {
                return {page_.size(), page_.size()};
            }
            if (lowerAscii(page_.substr(p + 2, name.size())) == name) {
                const char c = byteAt(p + 2 + name.size());
                if (c == '\0' || isHtmlSpace(c) || c == '/' || c == '>') {
                    const std::size_t gt = page_.find('>', p + 2);
                    return {p, gt == std::string_view::npos ? page_.size() : gt + 1};
                }
            }
            i = p + 2;
        }
    }

    void startTag() {
        Tag tag;
        if (!readTag(at_ + 1, tag)) {
            at_ = page_.size();
            return;
        }
        const std::string name = lowerAscii(tag.rawName);
        if (name == "script") {
            const auto [end, after] = rawTextEnd(name);
            const std::string mark =
                std::string(" ") + kScriptMark + "=\"" + std::to_string(scripts.size()) + "\"";
            scripts.push_back(page_.substr(at_, end - at_));
            Tag open = tag;
            open.selfClosing = false;
            writeStartTag(name, open, mark);
            html += "</script>";
            at_ = after;
            return;
        }
        if (name == "title" || name == "textarea") {
            const auto [end, after] = rawTextEnd(name);
            Tag open = tag;
            open.selfClosing = false;
            writeStartTag(name, open);
            std::string_view content = page_.substr(at_, std::min(end - at_, kMaxTitleBytes));
            for (char c : content) {
                if (c == '<') {
                    html += "&lt;";
                } else {
                    html += c;
                }
            }
            html += "</" + name + ">";
            at_ = after;
            return;
        }
        if (isOneOf(name, {"style", "xmp", "iframe", "noembed", "noframes"})) {
            at_ = rawTextEnd(name).second; // nothing in them is read
            return;
        }
        if (name == "plaintext") {
            const std::string_view rest = page_.substr(at_);
            at_ = page_.size();
            text(rest);
            return;
        }
        if (isOneOf(name, {"html", "head", "body"})) {
            // Later ones only add attributes to the first, one by one.
            if (!seen_.insert(name).second) {
                return;
            }
        }
        if (isVoidElement(name) ||
            (tag.selfClosing && (openCount_["svg"] > 0 || openCount_["math"] > 0))) {
            writeStartTag(name, tag);
            return;
        }
        closeImplied(name);
        if (open_.size() >= kMaxOpenElements) {
            ++dropped_[name]; // its content stays, one level up
            if (isOneOf(name, {"video", "audio", "a"})) {
                writeStartTag(name, tag); // what the scan reads of it stays too
                html += "</" + name + ">";
            }
            return;
        }
        writeStartTag(name, tag);
        open_.push_back(name);
        ++openCount_[name];
    }

    void endTag() {
        Tag tag;
        if (!readTag(at_ + 2, tag)) {
            at_ = page_.size();
            return;
        }
        const std::string name = lowerAscii(tag.rawName);
        if (auto it = dropped_.find(name); it != dropped_.end() && it->second > 0) {
            --it->second;
            return;
        }
        if (openCount_[name] == 0) {
            return; // an end tag without its start changes nothing we read
        }
        std::size_t k = open_.size();
        while (open_[k - 1] != name) {
            --k;
        }
        closeDownTo(k - 1);
    }

    // Closes open_[index] and everything inside it, innermost first.
    void closeDownTo(std::size_t index) {
        while (open_.size() > index) {
            html += "</" + open_.back() + ">";
            --openCount_[open_.back()];
            open_.pop_back();
        }
        textRun_ = 0;
    }

    // Looks at most `reach` elements down for one of `targets`, stopping at
    // any of `stops`, and closes it.
    void closeNear(std::initializer_list<std::string_view> targets,
                   std::initializer_list<std::string_view> stops, std::size_t reach) {
        for (std::size_t k = open_.size(); k > 0 && open_.size() - k < reach; --k) {
            const std::string& name = open_[k - 1];
            if (isOneOf(name, targets)) {
                closeDownTo(k - 1);
                return;
            }
            if (isOneOf(name, stops)) {
                return;
            }
        }
    }

    // The common implied end tags, so that lists, tables and paragraphs
    // written without their end tags do not count as deep.
    void closeImplied(const std::string& name) {
        if (name == "li") {
            closeNear({"li"}, {"ul", "ol"}, 8);
        } else if (name == "dt" || name == "dd") {
            closeNear({"dt", "dd"}, {"dl"}, 8);
        } else if (name == "option") {
            closeNear({"option"}, {"select", "datalist", "optgroup"}, 2);
        } else if (name == "optgroup") {
            closeNear({"optgroup", "option"}, {"select"}, 3);
        } else if (name == "tr") {
            closeNear({"tr"}, {"table", "tbody", "thead", "tfoot"}, 4);
        } else if (name == "td" || name == "th") {
            closeNear({"td", "th"}, {"tr", "table"}, 4);
        } else if (name == "tbody" || name == "thead" || name == "tfoot") {
            closeNear({"tbody", "thead", "tfoot"}, {"table"}, 4);
        } else if (name == "a" || name == "nobr" || name == "button") {
            closeNear({name}, {}, 8);
        }
        if (closesParagraph(name)) {
            closeNear({"p"}, {"button", "table", "td", "th", "div", "li", "section", "article"}, 8);
        }
    }

    std::string_view page_;
    std::size_t at_ = 0;
    std::size_t textRun_ = 0;
    std::vector<std::string> open_;
    std::unordered_map<std::string, std::size_t> openCount_;
    std::unordered_map<std::string, std::size_t> dropped_;
    std::set<std::string> seen_;
};

// Gumbo's memory, every block linked so that a cancelled parse can leave the
// parser at once (gumbo has no way to stop) and still free all it allocated.
// The parser asks for memory at every tag and text run, so a cancel is seen
// within one run of kTextBreakBytes.
class ParseArena {
public:
    explicit ParseArena(const std::atomic<bool>* cancel) : cancel_(cancel) {
        head_.prev = head_.next = &head_;
    }
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;
    ~ParseArena() {
        while (head_.next != &head_) {
            Block* b = head_.next;
            unlink(b);
            std::free(b);
        }
    }

    // The page's tree, or null when the scan was cancelled (or memory ran out).
    GumboOutput* parse(const std::string& html) {
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = &ParseArena::allocate;
        options.deallocator = &ParseArena::deallocate;
        options.userdata = this;
        options.max_errors = 0; // errors are not read; recording them costs memory
        if (setjmp(jump_) != 0) {
            return nullptr; // every block is freed with the arena
        }
        return gumbo_parse_with_options(&options, html.data(), html.size());
    }

private:
    struct alignas(std::max_align_t) Block {
        Block* prev;
        Block* next;
    };

    void unlink(Block* b) {
        b->prev->next = b->next;
        b->next->prev = b->prev;
    }

    static void* allocate(void* userdata, std::size_t size) {
        auto* arena = static_cast<ParseArena*>(userdata);
        if (arena->cancel_ != nullptr && arena->cancel_->load(std::memory_order_relaxed)) {
            std::longjmp(arena->jump_, 1); // only gumbo's C frames lie in between
        }
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (b == nullptr) {
            std::longjmp(arena->jump_, 2);
        }
        b->next = arena->head_.next;
        b->prev = &arena->head_;
        arena->head_.next->prev = b;
        arena->head_.next = b;
        return b + 1;
    }

    static void deallocate(void* userdata, void* ptr) {
        if (ptr == nullptr) {
            return;
        }
        Block* b = static_cast<Block*>(ptr) - 1;
        static_cast<ParseArena*>(userdata)->unlink(b);
        std::free(b);
    }

    const std::atomic<bool>* cancel_;
    std::jmp_buf jump_;
    Block head_{};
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

// The ways a page names its media, each with its own share of kMaxFoundOfAKind.
enum class Origin { Element, StructuredData, Address };

struct Findings {
    std::vector<Found> found;
    std::size_t counts[3] = {0, 0, 0};
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
    // Also true once the scan is cancelled, which ends every loop that finds.
    bool full(Origin origin) const {
        return counts[int(origin)] >= kMaxFoundOfAKind || cancelled();
    }
    // Kept until its kind's limit; past it the first ones found stay.
    void keep(Origin origin, Found f) {
        if (!full(origin)) {
            ++counts[int(origin)];
            found.push_back(std::move(f));
        }
    }
};

void collectTextAddresses(const QString& text, Findings& found) {
    // Cheap test first: most text holds no address ("\/\/" in script strings).
    if (!text.contains(QLatin1String("http"), Qt::CaseInsensitive)) {
        return;
    }
    auto it = addressPattern().globalMatch(text);
    while (it.hasNext() && !found.full(Origin::Address)) {
        QString address = decodeJsonEscapes(it.next().captured(0));
        // Sentence punctuation after an address is not part of it.
        while (!address.isEmpty() && QStringLiteral(".,;:)]}!?").contains(address.back())) {
            address.chop(1);
        }
        found.keep(Origin::Address, {address, MediaKind::Unknown, 0, true, false});
    }
}

// A quoted string in a script or a JSON value, also with escaped quotes and
// slashes ("/hls/master.m3u8", \"\/dash\/manifest.mpd\").
const QRegularExpression& quotedPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(\\?(["'])((?:[^"'\s<>\\]|\\/|\\u[0-9a-fA-F]{4})+?)\\?\1)"));
    return pattern;
}

// Whether the path of a written address (relative or not) ends in a media or
// manifest extension: the cheap test before an address is resolved.
bool pathNamesMedia(QStringView written) {
    const qsizetype end = [&] {
        for (qsizetype i = 0; i < written.size(); ++i) {
            if (written[i] == QLatin1Char('?') || written[i] == QLatin1Char('#')) {
                return i;
            }
        }
        return written.size();
    }();
    const QStringView path = written.first(end);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A bare extension (".m3u8", as a script tests names with) names no file.
    if (dot <= 0 || path[dot - 1] == QLatin1Char('/') || path.indexOf(QLatin1Char('/'), dot) >= 0) {
        return false;
    }
    const QString extension = path.mid(dot + 1).toString().toLower();
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const KindName& k) { return extension == QLatin1String(k.extension); });
}

// Scripts and configuration attributes also name their media by relative
// addresses in quoted strings; those are resolved like any other address.
void collectQuotedAddresses(const QString& text, Findings& found) {
    if (!text.contains(QLatin1Char('.'))) {
        return;
    }
    auto it = quotedPattern().globalMatch(text);
    while (it.hasNext() && !found.full(Origin::Address)) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength(2) > 4096) {
            continue; // no address is that long
        }
        const QString written = decodeJsonEscapes(match.captured(2));
        if (written.contains(QLatin1String("://")) || !pathNamesMedia(written)) {
            continue; // absolute ones are found as addresses in text
        }
        found.keep(Origin::Address, {written, MediaKind::Unknown, 0, true, false});
    }
}

void collectScriptAddresses(const QString& text, Findings& found) {
    collectTextAddresses(text, found);
    collectQuotedAddresses(text, found);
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

void collectJsonLd(const QJsonValue& value, int depth, Findings& found) {
    if (depth > 32 || found.full(Origin::StructuredData)) {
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
            found.keep(Origin::StructuredData, {content, MediaKind::Unknown, hint, false, false});
        }
        const QString embed = object.value(QStringLiteral("embedUrl")).toString();
        if (!embed.isEmpty()) {
            // An embed address is usually a player page; only a media address counts.
            found.keep(Origin::StructuredData, {embed, MediaKind::Unknown, hint, true, false});
        }
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isObject() || it.value().isArray()) {
            collectJsonLd(it.value(), depth + 1, found);
        }
    }
}

struct Walk {
    const ParserInput* input = nullptr;
    Findings found;
    QString baseHref;
    bool baseSeen = false;
    QString previewType;       // og:video:type
    qsizetype jsonLdBytes = 0; // read so far, against kJsonLdBudgetBytes
};

void addMediaElement(const GumboNode* node, Walk& walk) {
    const GumboElement& element = node->v.element;
    const QString src = attribute(element, "src");
    if (!src.isEmpty()) {
        walk.found.keep(Origin::Element, {src, mediaKindOfType(attribute(element, "type")),
                                          hintOf(element), false, false});
    }
    const GumboVector& children = element.children;
    std::size_t sources = 0;
    for (unsigned i = 0; i < children.length && sources < kMaxSourcesOfAnElement; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_SOURCE) {
            ++sources;
            const QString childSrc = attribute(child->v.element, "src");
            if (!childSrc.isEmpty()) {
                walk.found.keep(Origin::Element,
                                {childSrc, mediaKindOfType(attribute(child->v.element, "type")),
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
            walk.found.keep(Origin::Element, {content, MediaKind::Unknown, 0, false, true});
        }
        break;
    }
    case GUMBO_TAG_A: {
        const QString href = attribute(element, "href");
        if (!href.isEmpty()) {
            walk.found.keep(Origin::Address, {href, MediaKind::Unknown, 0, true, false});
        }
        break;
    }
    case GUMBO_TAG_SCRIPT: {
        // The text was taken out of the page before parsing; the tag names it.
        bool known = false;
        const std::size_t index = attribute(element, kScriptMark).toULongLong(&known);
        if (!known || walk.input == nullptr || index >= walk.input->scripts.size()) {
            return;
        }
        const std::string_view source = walk.input->scripts[index];
        if (attribute(element, "type").trimmed().toLower() ==
            QLatin1String("application/ld+json")) {
            const qsizetype bytes = qsizetype(source.size());
            if (bytes > kMaxJsonLdBytes || walk.jsonLdBytes + bytes > kJsonLdBudgetBytes) {
                return; // structured data that large is no page's description
            }
            walk.jsonLdBytes += bytes;
            const QJsonDocument doc =
                QJsonDocument::fromJson(QByteArray::fromRawData(source.data(), bytes));
            collectJsonLd(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()), 0,
                          walk.found);
        } else {
            collectScriptAddresses(QString::fromUtf8(source.data(), qsizetype(source.size())),
                                   walk.found);
        }
        return;
    }
    default:
        break;
    }
    // Addresses in any attribute (data-src, data-config and the like).
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        const QString value = QString::fromUtf8(attr->value);
        collectTextAddresses(value, walk.found);
        // A player's configuration in JSON (data-setup='{"file":"/v/a.mp4"}');
        // quoted strings in other attributes are a link's script, not media.
        const QString trimmed = value.trimmed();
        if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
            collectQuotedAddresses(value, walk.found);
        }
    }
}

// Document order, without recursion: a deeply nested page cannot exhaust the
// stack. False when cancelled.
bool walkTree(const GumboNode* root, Walk& walk, const std::atomic<bool>* cancel) {
    std::vector<const GumboNode*> stack{root};
    unsigned steps = 0;
    while (!stack.empty()) {
        if (cancel != nullptr && (++steps & 255u) == 0 && cancel->load(std::memory_order_relaxed)) {
            return false;
        }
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
    return true;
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
    QHash<QString, std::size_t> seen; // address -> its place in out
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
        const auto known = seen.constFind(address);
        if (known == seen.cend()) {
            seen.insert(address, out.size());
            out.push_back({address, kind, f.sizeHint});
        } else {
            MediaCandidate* same = &out[*known];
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

std::vector<MediaCandidate> scanPageMedia(QByteArrayView page, const QUrl& pageAddress,
                                          const std::atomic<bool>* cancel) {
    // The marker scanner reads a page up to its first NUL; so does this one.
    const qsizetype nul = page.indexOf('\0');
    if (nul >= 0) {
        page = page.first(nul);
    }
    Walk walk;
    {
        walk.found.cancel = cancel;
        const ParserInput input(std::string_view(page.data(), std::size_t(page.size())), cancel);
        if (input.cancelled) {
            return {};
        }
        ParseArena arena(cancel);
        const GumboOutput* output = arena.parse(input.html);
        if (output == nullptr) {
            return {};
        }
        walk.input = &input;
        if (!walkTree(output->document, walk, cancel)) {
            return {};
        }
        walk.input = nullptr;
    } // the tree goes with its arena, without a walk of its own
    if (walk.found.cancelled()) {
        return {};
    }
    // A preview tag's address without an extension takes og:video:type; one
    // that names a page or a plug-in player is no media.
    const MediaKind previewKind = mediaKindOfType(walk.previewType);
    const bool previewIsPage = walk.previewType.contains(QLatin1String("html")) ||
                               walk.previewType.contains(QLatin1String("flash"));
    for (Found& f : walk.found.found) {
        if (f.fromPreviewTag) {
            if (previewKind != MediaKind::Unknown) {
                f.kind = previewKind;
            } else if (previewIsPage) {
                f.needsMediaPath = true;
            }
        }
    }
    const QUrl base =
        walk.baseSeen ? pageAddress.resolved(QUrl(walk.baseHref.trimmed())) : pageAddress;
    return rank(walk.found.found, base);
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
