// The answers to a resume that the loopback server never gives: a 206 from
// another offset or of another whole length, a weak entity tag, agreeing
// length lists. Each would join bytes of two versions into one file if
// accepted.

#include "retrieval/core/http_client.h"
#include "retrieval/core/http_response_check.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

retrieval::HttpResponseHead headOf(std::initializer_list<const char*> lines) {
    retrieval::HttpResponseHead head;
    for (const char* line : lines) {
        head.take(QByteArray(line));
    }
    return head;
}

struct ResponseCase {
    const char* name;
    std::initializer_list<const char*> lines;
    retrieval::HttpResume resume;
    const char* refusal; // part of the reason; "" when the body is accepted
    bool restartNeeded = false;
    qint64 offset = 0;
    qint64 total = -1;
    const char* validator = "";
};

TEST(HttpResponseCheck, ARangeIsAcceptedOnlyWhereItFitsWhatIsHeld) {
    const retrieval::HttpResume held{30000, 100000, "\"v1\""};
    const std::initializer_list<ResponseCase> cases{
        {"fits",
         {"HTTP/1.0 206 Partial Content", "Content-Range: bytes 30000-99999/100000",
          "Content-Length: 70000", "ETag: \"v1\""},
         held,
         "",
         false,
         30000,
         100000,
         "\"v1\""},
        {"anotherOffset",
         {"HTTP/1.0 206 Partial Content", "Content-Range: bytes 0-99999/100000"},
         held,
         "another part",
         true},
        {"anotherWholeLength",
         {"HTTP/1.0 206 Partial Content", "Content-Range: bytes 30000-119999/120000"},
         held,
         "another part",
         true},
        {"moreThanTheRest",
         {"HTTP/1.0 206 Partial Content", "Content-Range: bytes 30000-99999/100000",
          "Content-Length: 80000"},
         held,
         "another part",
         true},
        {"unasked206",
         {"HTTP/1.0 206 Partial Content", "Content-Range: bytes 0-99/100"},
         {},
         "another part",
         true},
        {"noRangeHeader", {"HTTP/1.0 206 Partial Content"}, held, "another part", true},
        // The whole resource: the sink starts over, so no range is needed.
        {"wholeAgain",
         {"HTTP/1.0 200 OK", "Content-Length: 100, 100", "ETag: W/\"weak\"",
          "Last-Modified: Wed, 16 Dec 2026 08:00:00 GMT", "Content-Encoding: identity"},
         held,
         "",
         false,
         0,
         100,
         "Wed, 16 Dec 2026 08:00:00 GMT"},
        {"lengthsDisagree",
         {"HTTP/1.0 200 OK", "Content-Length: 100, 101"},
         {},
         "two different lengths"},
        {"badLength", {"HTTP/1.0 200 OK", "content-length: -5"}, {}, "two different lengths"},
        {"alreadyWhole",
         {"HTTP/1.0 416 Range Not Satisfiable", "Content-Range: bytes */30000"},
         {30000, 30000, {}},
         "",
         false,
         30000,
         30000},
        {"notWhole",
         {"HTTP/1.0 416 Range Not Satisfiable", "Content-Range: bytes */30000"},
         {30000, 100000, {}},
         "starts over",
         true},
        {"416Unasked",
         {"HTTP/1.0 416 Range Not Satisfiable", "Content-Range: bytes */30000"},
         {},
         "HTTP/1.0 416 Range Not Satisfiable"},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const retrieval::HttpBodyVerdict verdict =
            retrieval::judgeResponse(headOf(c.lines), c.resume);
        if (*c.refusal == '\0') {
            EXPECT_TRUE(verdict.refusal.isEmpty()) << verdict.refusal.toStdString();
            EXPECT_EQ(verdict.start.offsetBytes, c.offset);
            EXPECT_EQ(verdict.start.totalBytes, c.total);
            EXPECT_EQ(verdict.start.validator, QByteArray(c.validator));
            EXPECT_EQ(verdict.ignoreBody, c.offset > 0 && c.offset == c.total);
        } else {
            EXPECT_TRUE(verdict.refusal.contains(QLatin1String(c.refusal)))
                << verdict.refusal.toStdString();
        }
        EXPECT_EQ(verdict.restartNeeded, c.restartNeeded);
    }
}

// A server that ignores If-Range answers 206 from another version of the
// file: a validator that differs from the kept one starts over; without one on
// either side only the whole length can tell.
TEST(HttpResponseCheck, ARangeOfAnotherVersionStartsOver) {
    const char* range = "Content-Range: bytes 30000-99999/100000";
    const QByteArray date = "Wed, 16 Dec 2026 08:00:00 GMT";
    const retrieval::HttpResume byTag{30000, 100000, "\"v1\""};
    const retrieval::HttpResume byDate{30000, 100000, date};
    const retrieval::HttpResume byNothing{30000, 100000, {}};
    const struct {
        const char* name;
        std::initializer_list<const char*> lines;
        retrieval::HttpResume resume;
        bool startsOver;
    } cases[] = {
        {"anotherTag", {"HTTP/1.0 206 Partial Content", range, "ETag: \"v2\""}, byTag, true},
        {"tagTurnedWeak", {"HTTP/1.0 206 Partial Content", range, "ETag: W/\"v1\""}, byTag, true},
        {"sameTagNewDate",
         {"HTTP/1.0 206 Partial Content", range, "ETag: \"v1\"",
          "Last-Modified: Thu, 17 Dec 2026 08:00:00 GMT"},
         byTag,
         false},
        {"newerDate",
         {"HTTP/1.0 206 Partial Content", range, "Last-Modified: Thu, 17 Dec 2026 08:00:00 GMT"},
         byDate,
         true},
        {"sameDateNewTag",
         {"HTTP/1.0 206 Partial Content", range, "ETag: \"x\"",
          "Last-Modified: Wed, 16 Dec 2026 08:00:00 GMT"},
         byDate,
         false},
        // No validator in the answer: a change cannot be seen.
        {"answerWithout", {"HTTP/1.0 206 Partial Content", range}, byTag, false},
        // None kept: the whole length is all there is to go by.
        {"noneKept", {"HTTP/1.0 206 Partial Content", range, "ETag: \"v9\""}, byNothing, false},
        {"noneKeptOtherLength",
         {"HTTP/1.0 206 Partial Content", "Content-Range: bytes 30000-119999/120000"},
         byNothing,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const retrieval::HttpBodyVerdict verdict =
            retrieval::judgeResponse(headOf(c.lines), c.resume);
        EXPECT_EQ(verdict.restartNeeded, c.startsOver);
        EXPECT_EQ(verdict.refusal.isEmpty(), !c.startsOver) << verdict.refusal.toStdString();
        if (!c.startsOver) {
            EXPECT_EQ(verdict.start.offsetBytes, 30000);
        }
    }
}

TEST(HttpResponseCheck, AStatusLineForgetsThePreviousResponsesHeaders) {
    const retrieval::HttpResponseHead head =
        headOf({"HTTP/1.0 302 Found", "Location: /there", "Content-Length: 5", "ETag: \"old\"",
                "HTTP/1.0 200 OK", "Content-Length: 7"});
    EXPECT_FALSE(head.passesOn());
    const retrieval::HttpBodyVerdict verdict = retrieval::judgeResponse(head, {});
    EXPECT_TRUE(verdict.refusal.isEmpty());
    EXPECT_EQ(verdict.start.totalBytes, 7);
    EXPECT_TRUE(verdict.start.validator.isEmpty());
}

} // namespace
