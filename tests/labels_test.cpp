// What the converter knows of tags: the labels of record lines (fixed labels
// of the vocabulary, and unknown tags escaped as text), the event and pointer
// flags, and identifiers shown as text.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "driver/labels.h"
#include "driver/xref.h"
#include "gedcom/tags.h"
#include "markup/format.h"
#include "markup/sink.h"

namespace gedframes {
namespace {

TEST(Tags, EventTags) {
  for (const char* tag : {"BIRT", "CHR", "DEAT", "MARR", "BURI"}) EXPECT_TRUE(tag_info(tag).event) << tag;
  for (const char* tag : {"BURIAL", "DATE", "PLAC", "CHRA", "birt", "", "BIR"})
    EXPECT_FALSE(tag_info(tag).event) << tag;
}

TEST(Tags, PointersToIndividuals) {
  for (const char* tag : {"HUSB", "WIFE", "CHIL", "ASSO", "ALIA"}) EXPECT_TRUE(tag_info(tag).person) << tag;
  for (const char* tag : {"FAMS", "FAMC", "NOTE", "SOUR", "OBJE", "REPO", "SUBM", "SNOTE", "ANCI",
                          "DESI", "_ASSO", "husb", "HUSBX", "HUS", "CHI", "ALIAS", "", "@I1@",
                          "NAME", "BIRT"})
    EXPECT_FALSE(tag_info(tag).person) << tag;
  // The flag does not disturb the other answers of the same table.
  EXPECT_EQ(tag_info("ASSO").label, "");
  EXPECT_EQ(tag_info("HUSB").label, "Husband :");
  EXPECT_FALSE(tag_info("ALIA").event);
}

TEST(Tags, Labels) {
  const std::pair<const char*, const char*> table[] = {
      {"NAME", "First/Last name : "}, {"SEX", "Sex : "},       {"DIV", "Divorced : "},
      {"NOTE", "Note : "},            {"BURI", "Buried : "},   {"PHON", "Phone : "},
      {"ADDR", "Address : "},         {"REFN", "Reference : "}, {"TITL", "Title : "},
      {"COMM", "Comment : "},         {"OCCU", "Occupation : "}, {"BIRT", "Birth : "},
      {"DATE", "Date : "},            {"PLAC", "Place : "},    {"FAMS", "Marriage : "},
      {"FAMC", "Marriage Parents : "}, {"CHR", "Christend : "}, {"DEAT", "Death : "},
      {"MARR", "Marriage : "},        {"CHIL", "Child : "},    {"HUSB", "Husband :"},
      {"WIFE", "Wife : "},
      // Tags without a label: matched exactly, so near misses have none.
      {"Name", ""},                   {"CHRA", ""},            {"RELI", ""},
      {"", ""},                       {"SEXY", ""},            {"NAM", ""},
      {"_MYOWNTAG", ""},              {"\x03SEX", ""},
  };
  for (auto [tag, label] : table) EXPECT_EQ(tag_info(tag).label, label) << tag;
}

TEST(Xref, ShownWithoutItsAtsAndEscaped) {
  const std::pair<const char*, const char*> table[] = {
      {"@I1@", "I1"}, {"@@X@", "X"}, {"", ""}, {"@@", ""}, {"a@b", "ab"},
      {"@<I&1>\"@", "&lt;I&amp;1&gt;&quot;"},
  };
  for (auto [in, out] : table) {
    std::string page;
    StringSink sink(page);
    write_xref_text(sink, in);
    sink.close();
    EXPECT_EQ(page, out) << in;
  }
}

TEST(Labels, FixedOrEscapedTag) {
  const std::pair<const char*, const char*> table[] = {
      {"NAME", "First/Last name : "}, {"HUSB", "Husband :"}, {"RELI", "RELI"},
      {"<B>", "&lt;B&gt;"},           {"R&D", "R&amp;D"},    {"\"q\"", "&quot;q&quot;"},
      {"", ""},
  };
  // A buffer with room for the whole line, and one smaller than the label,
  // which the template writes piece by piece.
  for (std::size_t capacity : {std::size_t{4096}, std::size_t{4}}) {
    for (auto [tag, shown] : table) {
      std::string page;
      StringSink sink(page, capacity);
      print<"[%s]">(sink, tag_label(tag_info(tag), tag));
      sink.close();
      EXPECT_EQ(page, std::string("[") + shown + "]") << tag << ", buffer " << capacity;
    }
  }
}

}  // namespace
}  // namespace gedframes
