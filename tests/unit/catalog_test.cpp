// The window texts live in two hand-kept catalogs; a text added to one and
// forgotten in the other silently shows untranslated, so check they agree.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

struct PoEntry {
  std::string msgstr;
  int line = 0;
};

struct PoFile {
  std::map<std::string, PoEntry> entries;  // without the header entry
  std::string error;                       // first problem met while reading
};

// Undoes the C escapes that .po strings use.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += s[i]; break;  // \" and \\ .
    }
  }
  return out;
}

// The quoted part of a line such as `msgid "abc"` or `"continued"`.
bool quoted(const std::string& line, size_t from, std::string& text) {
  const size_t open = line.find('"', from);
  const size_t close = line.rfind('"');
  if (open == std::string::npos || close == open) return false;
  text = unescape(line.substr(open + 1, close - open - 1));
  return true;
}

// Reads the subset of the .po format the catalogs use: comments, flags,
// msgid/msgstr with continuation lines. No plurals, no contexts.
PoFile readPo(const std::string& path) {
  PoFile po;
  std::ifstream in(path);
  if (!in) {
    po.error = "cannot open " + path;
    return po;
  }
  enum class Field { None, Id, Str } field = Field::None;
  std::string id, str, line;
  int idLine = 0, lineNo = 0;
  bool haveEntry = false;
  auto finish = [&] {
    if (!haveEntry) return;
    if (!id.empty()) {
      if (po.entries.count(id) && po.error.empty())
        po.error = path + ":" + std::to_string(idLine) + ": duplicate msgid \"" + id + "\"";
      po.entries[id] = {str, idLine};
    }
    id.clear();
    str.clear();
    haveEntry = false;
    field = Field::None;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') {
      if (field == Field::Str) finish();
      continue;
    }
    std::string text;
    if (line.rfind("msgid ", 0) == 0) {
      finish();
      if (!quoted(line, 5, text) && po.error.empty()) po.error = path + ":" + std::to_string(lineNo) + ": bad msgid";
      id = text;
      idLine = lineNo;
      field = Field::Id;
      haveEntry = true;
    } else if (line.rfind("msgstr ", 0) == 0) {
      if (!quoted(line, 6, text) && po.error.empty()) po.error = path + ":" + std::to_string(lineNo) + ": bad msgstr";
      str = text;
      field = Field::Str;
    } else if (line[0] == '"' && quoted(line, 0, text)) {
      (field == Field::Id ? id : str) += text;
    } else if (po.error.empty()) {
      po.error = path + ":" + std::to_string(lineNo) + ": unexpected line";
    }
  }
  finish();
  return po;
}

std::string catalogPath(const std::string& catalog) {
  return std::string(LUMARET_SOURCE_DIR) + "/resources/locale/windows." + catalog + ".po";
}

class WindowCatalogs : public ::testing::Test {
 protected:
  void SetUp() override {
    en = readPo(catalogPath("en"));
    zh = readPo(catalogPath("zh_CN"));
    ASSERT_EQ(en.error, "");
    ASSERT_EQ(zh.error, "");
  }
  PoFile en, zh;
};

TEST_F(WindowCatalogs, BothCatalogsHoldTheSameTexts) {
  std::set<std::string> onlyEn, onlyZh;
  for (const auto& [id, e] : en.entries)
    if (!zh.entries.count(id)) onlyEn.insert(id);
  for (const auto& [id, e] : zh.entries)
    if (!en.entries.count(id)) onlyZh.insert(id);
  for (const auto& id : onlyEn) ADD_FAILURE() << "missing in zh_CN: \"" << id << "\"";
  for (const auto& id : onlyZh) ADD_FAILURE() << "missing in en: \"" << id << "\"";
  EXPECT_FALSE(en.entries.empty());
}

// Pieces such as "COM: " or " must between " are glued to other text at run
// time; an empty translation would hide the text, a lost blank would glue words.
TEST_F(WindowCatalogs, EveryTranslationIsFilledAndKeepsOuterBlanks) {
  for (const PoFile* po : {&en, &zh}) {
    for (const auto& [id, e] : po->entries) {
      SCOPED_TRACE("line " + std::to_string(e.line) + ": \"" + id + "\"");
      if (e.msgstr.empty()) {
        ADD_FAILURE() << "empty translation";
        continue;
      }
      if (id.front() == ' ') {
        EXPECT_EQ(e.msgstr.front(), ' ');
      }
      if (id.back() == ' ') {
        EXPECT_EQ(e.msgstr.back(), ' ');
      }
    }
  }
}

// The settings keys are matched against the board's answers exactly as the
// lookup returns them, so a catalog must never translate them.
TEST_F(WindowCatalogs, SettingKeysAreNotTranslated) {
  for (const PoFile* po : {&en, &zh})
    for (const auto& [id, e] : po->entries)
      EXPECT_FALSE(id.size() > 1 && id[0] == '$' && isdigit(static_cast<unsigned char>(id[1])))
          << "key \"" << id << "\" must stay out of the catalogs";
}

}  // namespace
