/*
 * Writes rows with csv::Writer into temporary files and reads bytes back with csv::Reader, to pin
 * down the exact output, the round trip and the faults. The two sides are tied by the apostrophe
 * the writer puts before formula-like text and restore_text takes off again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "csv/writer.h"

namespace {

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// The rewind matters: without it the reader would start behind the bytes just written and see an
// empty file.
File memory_file(const std::string& bytes) {
  File f(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::rewind(f.get());
  return f;
}

// Ends the row with three numbers, so each expected text ends in -0.1,1500,-7.
std::string written(const std::vector<std::string>& texts) {
  File f(std::tmpfile());
  csv::Writer w(f.get());
  for (const auto& t : texts) w.text(t);
  w.number(-0.1).number(1500.0).integer(-7);
  EXPECT_TRUE(w.end_row());
  EXPECT_TRUE(w.finish());
  std::rewind(f.get());
  std::string out(1 << 16, '\0');
  out.resize(std::fread(out.data(), 1, out.size(), f.get()));
  return out;
}

// A text that already starts with an apostrophe gets a second one, or restore_text could not tell
// it from a guarded formula. Numbers go in by their own calls and keep a leading minus bare.
TEST(CsvWriterTest, QuotesWhereNeededAndNeutralisesFormulasButNotNumbers) {
  EXPECT_EQ(written({"Ann", "a,b", "say \"hi\"", "two\r\nlines", "=SUM(A1)", "+1", "-x", "@x",
                     "\ttab", "'quoted"}),
            "Ann,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",'=SUM(A1),'+1,'-x,'@x,'\ttab,"
            "''quoted,-0.1,1500,-7\r\n");
  EXPECT_EQ(written({"\rx"}), "\"'\rx\",-0.1,1500,-7\r\n");
}

TEST(CsvReaderTest, ReadsBackWhatTheWriterWritesWithTheLineEachRecordStartsOn) {
  const std::vector<std::string> texts{"Ann",      "a,b",     "say \"hi\"", "two\r\nlines",
                                       "=SUM(A1)", "'quoted", "Zoë",        ""};
  auto f = memory_file("\xEF\xBB\xBFh1,h2\n\n" + written(texts) + "last,\"\"\"\"");
  csv::Reader reader(f.get());
  csv::Record r;
  ASSERT_EQ(reader.next(r), csv::Next::kRecord);
  EXPECT_EQ(r.fields, (std::vector<std::string>{"h1", "h2"}));  // no BOM in the first name
  ASSERT_EQ(reader.next(r), csv::Next::kRecord);
  EXPECT_EQ(r.line, 3u);  // after the empty line
  ASSERT_EQ(r.fields.size(), texts.size() + 3);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(csv::restore_text(r.fields[i]), texts[i]) << i;
  }
  EXPECT_EQ(r.fields[texts.size()], "-0.1");
  ASSERT_EQ(reader.next(r), csv::Next::kRecord);
  EXPECT_EQ(r.line, 5u);  // the quoted line break counted
  EXPECT_EQ(r.fields, (std::vector<std::string>{"last", "\""}));
  EXPECT_EQ(reader.next(r), csv::Next::kEnd);
}

TEST(CsvReaderTest, FaultsAreNamedPerRecordAndAHugeOrBinaryFileStopsTheReading) {
  struct Case {
    std::string bytes;
    csv::Next first;
    std::optional<std::string> fault;
  } cases[] = {
      {"a,\xff\r\n", csv::Next::kRecord, "not UTF-8"},
      {"a,\"open\r\n", csv::Next::kRecord, "a quoted field does not end"},
      {"a,\"x\"y\r\n", csv::Next::kRecord, "text after a quoted field"},
      {"a,b\0c\r\n", csv::Next::kBinary, std::nullopt},
      {std::string(csv::Reader::kMaxRecordBytes + 1, 'x'), csv::Next::kTooLong, std::nullopt},
  };
  // The plain literal ends at its NUL when made into a string, so the case gets its seven bytes by
  // explicit length.
  cases[3].bytes = std::string("a,b\0c\r\n", 7);
  for (const auto& c : cases) {
    auto f = memory_file(c.bytes);
    csv::Reader reader(f.get());
    csv::Record r;
    EXPECT_EQ(reader.next(r), c.first) << c.bytes.substr(0, 20);
    EXPECT_EQ(r.fault, c.fault) << c.bytes.substr(0, 20);
    // A faulty record still counts as a record, but binary or overlong input ends the reading for
    // good.
    if (c.first != csv::Next::kRecord) {
      EXPECT_EQ(reader.next(r), csv::Next::kEnd);
    }
  }
}

}  // namespace
