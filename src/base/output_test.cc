/*
 * Checks the exact bytes Out puts on a string stream, in text mode and in JSON mode, including
 * where the time stamp goes and what happens on failure. The fixture pins the time zone for the
 * length of each test, because the "now" text is local time, and the JSON cases pass the constant
 * kNow, so the expected documents do not depend on the clock. Most of them go through JsonOut,
 * which turns a failed Status into text so that one string comparison covers both outcomes.
 */
#include "base/output.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>

#include "base/timefmt.h"

namespace dovrel {
namespace {

// 2023-11-14 22:13:20 UTC, which is past midnight in Athens (UTC+2 in winter).
constexpr int64_t kNow = 1700000000;
// kNow in Athens time: 22:13:20 UTC plus two hours is 00:13:20, so the date moves on to the 15th
// as well.
constexpr const char* kNowText = "2023-11-15T00:13:20+02:00";

class OutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied into a string, since the setenv below may invalidate the pointer
    // getenv returned. An unset TZ leaves saved_tz_ empty, which TearDown tells apart from a TZ
    // set to "".
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "Europe/Athens", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Needed after either branch: the C library keeps its own zone data, and tzset makes it read
    // the restored variable.
    tzset();
  }

  // The bytes OutAt writes in JSON mode, or "<error: ...>".
  static std::string JsonOut(const Json& value) {
    std::ostringstream out;
    Status st = Out(out, true, "ignored text", value, kNow);
    if (!st) return "<error: " + st.error().message() + ">";
    return out.str();
  }

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(OutTest, TextModeWritesTextAndOneLineFeed) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {{"hello", "hello\n"}, {"", "\n"}, {"two\nlines", "two\nlines\n"}};
  for (const auto& c : cases) {
    std::ostringstream out;
    // The value is a filled object on purpose: none of it may show up in text mode.
    ASSERT_TRUE(Out(out, false, c.text, Json::Object().Set("x", 1), kNow));
    EXPECT_EQ(out.str(), c.want);
  }
}

// The stamp is set as ordinary members before encoding, so sorting places it: "now" is a prefix of
// "now_b", and 'b' sorts before 'e' of "now_epoch". The member "now_b" must not be taken for an
// own "now".
TEST_F(OutTest, ObjectGetsNowAndEpochInSortedPlaces) {
  Json obj = Json::Object();
  obj.Set("alpha", 1).Set("zulu", "z").Set("now_b", true);
  EXPECT_EQ(JsonOut(obj), fmt::format("{{\n"
                                      "  \"alpha\": 1,\n"
                                      "  \"now\": \"{}\",\n"
                                      "  \"now_b\": true,\n"
                                      "  \"now_epoch\": {},\n"
                                      "  \"zulu\": \"z\"\n"
                                      "}}\n",
                                      kNowText, kNow));
}

TEST_F(OutTest, EmptyObjectGetsOnlyTheStamp) {
  EXPECT_EQ(JsonOut(Json::Object()),
            fmt::format("{{\n  \"now\": \"{}\",\n  \"now_epoch\": {}\n}}\n", kNowText, kNow));
}

TEST_F(OutTest, ObjectWithItsOwnNowIsLeftAlone) {
  Json obj = Json::Object();
  obj.Set("now", "mine").Set("a", 1);
  EXPECT_EQ(JsonOut(obj), "{\n  \"a\": 1,\n  \"now\": \"mine\"\n}\n");
}

// A record keeps the order in which members were added, so the stamp is spliced in after "tags" in
// the encoded text, not sorted in.
TEST_F(OutTest, RecordEndsWithNowAndEpoch) {
  Json rec = Json::Record(HtmlEscape::kYes);
  rec.Add("id", 7).Add("title", "Café <b>").Add("tags", Json::List().Push("x"));
  EXPECT_EQ(JsonOut(rec), fmt::format("{{\n"
                                      "  \"id\": 7,\n"
                                      "  \"title\": \"Caf\\u00e9 \\u003cb\\u003e\",\n"
                                      "  \"tags\": [\n"
                                      "    \"x\"\n"
                                      "  ],\n"
                                      "  \"now\": \"{}\",\n"
                                      "  \"now_epoch\": {}\n"
                                      "}}\n",
                                      kNowText, kNow));
}

TEST_F(OutTest, RecordWithOwnTopLevelNowIsLeftAlone) {
  Json rec = Json::Record();
  rec.Add("now", 5).Add("b", 1);
  EXPECT_EQ(JsonOut(rec), "{\n  \"now\": 5,\n  \"b\": 1\n}\n");
}

// The splice looks for "now" after a line feed and exactly two blanks. The inner member is
// indented by four, so it does not match and the outer record is still stamped.
TEST_F(OutTest, NestedNowDoesNotStopTheRecordStamp) {
  Json rec = Json::Record();
  rec.Add("inner", Json::Object().Set("now", 1));
  EXPECT_EQ(JsonOut(rec), fmt::format("{{\n"
                                      "  \"inner\": {{\n"
                                      "    \"now\": 1\n"
                                      "  }},\n"
                                      "  \"now\": \"{}\",\n"
                                      "  \"now_epoch\": {}\n"
                                      "}}\n",
                                      kNowText, kNow));
}

// With its only field left out the record encodes as "{}", without the line feed before the brace
// that the usual splice relies on.
TEST_F(OutTest, RecordWithAllFieldsOmittedStaysValid) {
  Json rec = Json::Record();
  rec.Add("score", 0.0, Omit::kWhenEmpty);
  EXPECT_EQ(JsonOut(rec),
            fmt::format("{{\n  \"now\": \"{}\",\n  \"now_epoch\": {}\n}}\n", kNowText, kNow));
}

// The text "{x}" is the tricky case: its encoded form starts with a quote rather than a brace, so
// it is not mistaken for a record.
TEST_F(OutTest, ListsAndScalarsGetNoStamp) {
  Json events = Json::List();
  events.Push(Json::Record().Add("id", 1));
  const struct {
    const char* name;
    Json value;
    const char* want;
  } cases[] = {
      {"list of records", events, "[\n  {\n    \"id\": 1\n  }\n]\n"},
      {"empty list", Json::List(), "[]\n"},
      {"absent list", Json(), "null\n"},
      {"text", Json("{x}"), "\"{x}\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonOut(c.value), c.want) << c.name;
  }
}

// One object and one record, because they are encoded on different paths. The error has to surface
// before the stream is touched, hence the check for empty output.
TEST_F(OutTest, EncodingFailureWritesNothing) {
  for (const Json& value :
       {Json::Object().Set("x", std::nan("")), Json::Record().Add("x", Json::PyFloat(INFINITY))}) {
    std::ostringstream out;
    Status st = Out(out, true, "text", value, kNow);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind("json: unsupported value: ", 0), 0u);
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(OutTest, TextModeIgnoresAnUnencodableValue) {
  std::ostringstream out;
  ASSERT_TRUE(Out(out, false, "fine", Json(std::nan("")), kNow));
  EXPECT_EQ(out.str(), "fine\n");
}

TEST_F(OutTest, StreamFailureIsReported) {
  for (bool json : {false, true}) {
    std::ostringstream out;
    // Setting badbit beforehand makes the write fail, which WriteDocument notices when it tests
    // the stream after flushing.
    out.setstate(std::ios::badbit);
    Status st = Out(out, json, "text", Json::Object(), kNow);
    EXPECT_FALSE(st) << "json=" << json;
  }
}

TEST_F(OutTest, OutStampsTheInvocationsTime) {
  std::ostringstream out;
  ASSERT_TRUE(Out(out, true, "", Json::Object(), kNow));
  const std::string doc = out.str();
  const size_t at = doc.find("\"now_epoch\": ");
  ASSERT_NE(at, std::string::npos) << doc;
  // 13 is the length of the searched text "now_epoch" with its two quotes, the colon and the
  // blank; stoll then stops at the line feed after the digits.
  const int64_t stamped = std::stoll(doc.substr(at + 13));
  EXPECT_EQ(stamped, kNow);
  EXPECT_NE(doc.find(fmt::format("\"now\": \"{}\"", RFC3339(stamped))), std::string::npos) << doc;
}

}  // namespace
}  // namespace dovrel
