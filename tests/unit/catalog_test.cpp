// The window texts live in hand-kept catalogs, one pair per area; a text added to one
// and forgotten in the other, or looked up by the code and in neither, silently shows
// untranslated, so check they agree with each other and with the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boardlink/grbl_errors.h"
#include "boardlink/settings_table.h"
#include "flashjob/state_codes.h"
#include "flashjob/status_look.h"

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

namespace fs = std::filesystem;

const fs::path kLocale = fs::path(LUMARET_SOURCE_DIR) / "resources" / "locale";

// The areas that keep catalogs: every <area>.en.po in the locale folder.
std::vector<std::string> catalogAreas() {
  std::vector<std::string> areas;
  for (const auto& entry : fs::directory_iterator(kLocale)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".en.po";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      areas.push_back(name.substr(0, name.size() - suffix.size()));
  }
  std::sort(areas.begin(), areas.end());
  return areas;
}

std::string catalogPath(const std::string& area, const std::string& catalog) {
  return (kLocale / (area + "." + catalog + ".po")).string();
}

// Each area's pair, plus both whole catalogs as the build merges them.
class Catalogs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& area : catalogAreas()) {
      PoFile en = readPo(catalogPath(area, "en"));
      PoFile zh = readPo(catalogPath(area, "zh_CN"));
      ASSERT_EQ(en.error, "");
      ASSERT_EQ(zh.error, "") << "every area has both catalogs";
      for (const auto& [id, e] : en.entries) allEn.entries.emplace(id, e);
      for (const auto& [id, e] : zh.entries) allZh.entries.emplace(id, e);
      pairs.push_back({area, std::move(en), std::move(zh)});
    }
    ASSERT_GE(pairs.size(), 4u) << "app, boardlink, nctool and windows at least";
  }
  struct Pair {
    std::string area;
    PoFile en, zh;
  };
  std::vector<Pair> pairs;
  PoFile allEn, allZh;
};

TEST_F(Catalogs, BothCatalogsOfEveryAreaHoldTheSameTexts) {
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.area);
    std::set<std::string> onlyEn, onlyZh;
    for (const auto& [id, e] : pair.en.entries)
      if (!pair.zh.entries.count(id)) onlyEn.insert(id);
    for (const auto& [id, e] : pair.zh.entries)
      if (!pair.en.entries.count(id)) onlyZh.insert(id);
    for (const auto& id : onlyEn) ADD_FAILURE() << "missing in zh_CN: \"" << id << "\"";
    for (const auto& id : onlyZh) ADD_FAILURE() << "missing in en: \"" << id << "\"";
    EXPECT_FALSE(pair.en.entries.empty());
  }
}

// Pieces such as "COM: " or " must between " are glued to other text at run
// time; an empty translation would hide the text, a lost blank would glue words
// (a translation may begin with punctuation instead, as in "$0: no answer").
TEST_F(Catalogs, EveryTranslationIsFilledAndKeepsOuterBlanks) {
  for (const auto& pair : pairs) {
    for (const PoFile* po : {&pair.en, &pair.zh}) {
      for (const auto& [id, e] : po->entries) {
        SCOPED_TRACE(pair.area + " line " + std::to_string(e.line) + ": \"" + id + "\"");
        if (e.msgstr.empty()) {
          ADD_FAILURE() << "empty translation";
          continue;
        }
        if (id.front() == ' ') {
          EXPECT_TRUE(e.msgstr.front() == ' ' || std::ispunct(static_cast<unsigned char>(e.msgstr.front())))
              << "begins with \"" << e.msgstr.substr(0, 8) << "\"";
        }
        if (id.back() == ' ') {
          EXPECT_EQ(e.msgstr.back(), ' ');
        }
      }
    }
  }
}

// The settings keys are matched against the board's answers exactly as the
// lookup returns them, so a catalog must never translate them.
TEST_F(Catalogs, SettingKeysAreNotTranslated) {
  for (const auto& pair : pairs)
    for (const PoFile* po : {&pair.en, &pair.zh})
      for (const auto& [id, e] : po->entries)
        EXPECT_FALSE(id.size() > 1 && id[0] == '$' && isdigit(static_cast<unsigned char>(id[1])))
            << pair.area << ": key \"" << id << "\" must stay out of the catalogs";
}

// Every literal the code hands to the lookup: tr("..."), show("..."), a translated
// message piece {"...", true}, and texts marked textKey("...") for a later lookup.
std::map<std::string, std::string> textsLookedUpInTheCode() {
  static const std::regex kLookup(
      R"re((?:\btr|\bshow|\btextKey)\(\s*"((?:[^"\\]|\\.)*)"\s*\)|\{\s*"((?:[^"\\]|\\.)*)"\s*,\s*true\s*\})re");
  std::map<std::string, std::string> texts;  // text -> where it was found
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(LUMARET_SOURCE_DIR) / "src")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(code.begin(), code.end(), kLookup), end; it != end; ++it) {
      const std::string text = unescape((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
      const auto line = std::count(code.begin(), code.begin() + it->position(), '\n') + 1;
      texts.emplace(text, entry.path().filename().string() + ":" + std::to_string(line));
    }
  }
  return texts;
}

TEST_F(Catalogs, EveryTextTheCodeLooksUpIsInBothLanguages) {
  const auto texts = textsLookedUpInTheCode();
  ASSERT_GT(texts.size(), 50u) << "the source scan found almost nothing: has the lookup been renamed?";
  for (const auto& [text, where] : texts) {
    if (text.empty() || (text.size() > 1 && text[0] == '$')) continue;
    EXPECT_TRUE(allEn.entries.count(text)) << where << ": \"" << text << "\" is missing in en";
    EXPECT_TRUE(allZh.entries.count(text)) << where << ": \"" << text << "\" is missing in zh_CN";
  }
}

// Texts that reach the lookup from tables rather than literals.
TEST_F(Catalogs, TableTextsAreInBothLanguages) {
  std::vector<std::pair<std::string, std::string>> texts;  // (what, text)
  const auto table = lumaret::SettingsTable::standard();
  for (const auto& row : table.rows())
    for (const std::string* field : {&row.name, &row.unit, &row.description})
      if (!field->empty()) texts.emplace_back("setting " + row.key, *field);
  for (int code = 0; code <= 100; ++code)
    if (const std::string meaning = lumaret::grblErrorMeaning(code); !meaning.empty())
      texts.emplace_back("error:" + std::to_string(code), meaning);
  for (const auto window : {lumaret::StatusTable::Download, lumaret::StatusTable::Factory})
    for (const int state : lumaret::kAllStateCodes)
      if (const auto look = lumaret::statusLook(window, state))
        texts.emplace_back("state " + std::to_string(state), std::string(look->label));
  // The About window's lead-in and address are one entry.
  std::ifstream settings(fs::path(LUMARET_SOURCE_DIR) / "resources" / "settings.ini");
  for (std::string line; std::getline(settings, line);)
    if (line.rfind("docs_url=", 0) == 0) texts.emplace_back("About", "所有资料可参考" + line.substr(9));

  for (const auto& [what, text] : texts) {
    EXPECT_TRUE(allEn.entries.count(text)) << what << ": \"" << text << "\" is missing in en";
    EXPECT_TRUE(allZh.entries.count(text)) << what << ": \"" << text << "\" is missing in zh_CN";
  }
}

}  // namespace
