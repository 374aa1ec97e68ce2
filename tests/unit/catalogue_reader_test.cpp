// The strict catalogue reader: both record forms, defaults, skipped keys and every rejection.
#include <gtest/gtest.h>

#include <string>

#include "models/catalogue.h"

namespace quillow {
namespace {

// Unknown keys are skipped at any level, nested content included, and a null note is ignored. The
// size reaches the 64-bit maximum and the scale 255, the largest accepted. The escaped title is
// decoded to UTF-8.
TEST(CatalogueReader, ObjectFormFillsEveryFieldAndSkipsUnknownKeys) {
  const auto m = parse_manifest(R"( {"extra":{"name":"x","files":[null,{"ok":1}]},"models":[
      {"files":[{"sha256":"ab","size":18446744073709551615,"url":"u","urls":["a","b"],"file":"m/x.bin","more":[1]}],
       "total_size":42,"scale":255,"title":"Anime \u52a8\u753b","name":"m","note":null}],
      "ok":true,"ok2":false}
)");
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->ok);
  ASSERT_EQ(m->models.size(), 1u);
  const ModelInfo& info = m->models[0];
  EXPECT_EQ(info.name, "m");
  EXPECT_EQ(info.title, "Anime 动画");
  EXPECT_EQ(info.scale, 255);
  EXPECT_EQ(info.total_size, 42u);
  ASSERT_EQ(info.files.size(), 1u);
  const ModelFile& f = info.files[0];
  EXPECT_EQ(f.file, "m/x.bin");
  EXPECT_EQ(f.urls, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.url, "u");
  EXPECT_EQ(f.size, 18446744073709551615u);
  EXPECT_EQ(f.sha256, "ab");
}

// The positional form is ok then models. A model array is name, title, scale, total size and
// files. A file array is file, urls, url, size and sha256. A file array may drop trailing
// elements, but a model array needs exactly five. Array and object models can mix in one list. A
// model without a scale gets 4, and one without a total size gets 0.
TEST(CatalogueReader, PositionalFormsAndDefaults) {
  const auto m = parse_manifest(R"([true,[["a","A",2,7,[["a/x",["u1"],"u0",3,"h"],["a/y"]]],
                                          {"name":"b","title":"B","files":[{"file":"b/z"}]}]])");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->models.size(), 2u);
  const ModelInfo& a = m->models[0];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.scale, 2);
  EXPECT_EQ(a.total_size, 7u);
  ASSERT_EQ(a.files.size(), 2u);
  EXPECT_EQ(a.files[0].urls, std::vector<std::string>{"u1"});
  EXPECT_EQ(a.files[0].url, "u0");
  EXPECT_EQ(a.files[0].size, 3u);
  EXPECT_EQ(a.files[0].sha256, "h");
  // Missing trailing elements and keys take their defaults.
  EXPECT_EQ(a.files[1].file, "a/y");
  EXPECT_TRUE(a.files[1].urls.empty());
  EXPECT_EQ(a.files[1].url, "");
  EXPECT_EQ(a.files[1].size, 0u);
  EXPECT_EQ(a.files[1].sha256, "");
  EXPECT_EQ(m->models[1].scale, 4);
  EXPECT_EQ(m->models[1].total_size, 0u);

  // Only space, tab, CR and LF may surround the document; a BOM, form feed or vertical tab is
  // rejected below. An ok without models gives an empty list.
  const auto bare = parse_manifest(" \t\r\n{\"ok\":true}\n\r\t ");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->models.empty());
  // A one-element array carries only ok, and false is kept rather than treated as failure.
  const auto bare_array = parse_manifest("[false]");
  ASSERT_TRUE(bare_array);
  EXPECT_FALSE(bare_array->ok);
}

TEST(CatalogueReader, AcceptsValuesThatAreStrangeButValid) {
  // The reader takes server text as it is; path and hash rules apply where files are joined.
  const auto m = parse_manifest(
      R"({"ok":true,"models":[{"name":"../up","title":"","scale":0,"files":[{"file":"/etc/passwd","sha256":"ABC"},
         {"file":"C:\\x"}]}]})");
  // So a name with .., an empty title, scale 0, absolute or drive-style files and an upper-case
  // hash all parse unchanged.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->models[0].name, "../up");
  EXPECT_EQ(m->models[0].scale, 0);
  EXPECT_EQ(m->models[0].files[0].sha256, "ABC");
  EXPECT_EQ(m->models[0].files[1].file, "C:\\x");
}

// Each body fails for one reason. The reasons include truncation, trailing text, comments, single
// quotes, trailing commas, a missing or non-boolean ok, duplicate keys, and wrong types for models
// or fields. Others are a missing name, title or files, out-of-range integers, integers written as
// floats or exponents, raw control characters, invalid UTF-8 and a lone surrogate escape.
TEST(CatalogueReader, RejectsEveryMalformedOrOutOfRangeBody) {
  const std::string model_tail = R"(,"title":"t","files":[]})";
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"ok":true)",
      R"({"ok":true,"models":[{"name":"m")",
      R"({"ok":true}x)",
      R"({"ok":true} {})",
      R"({"ok":true},)",
      "\xEF\xBB\xBF{\"ok\":true}",
      "\f{\"ok\":true}",
      "{\"ok\":true}\v",
      R"(/*c*/{"ok":true})",
      R"({'ok':true})",
      R"({"ok":true,})",
      R"({})",
      R"({"ok":null})",
      R"({"ok":1})",
      R"({"ok":"true"})",
      R"({"ok":true,"ok":true})",
      R"({"ok":true,"models":null})",
      R"({"ok":true,"models":{}})",
      R"({"ok":true,"models":["m"]})",
      R"({"ok":true,"models":[null]})",
      R"(true)",
      R"(null)",
      R"([])",
      R"([true,[],1])",
      R"([true,null])",
      R"({"ok":true,"models":[["m","t",4,0]]})",
      R"({"ok":true,"models":[["m","t",4,0,[],"extra"]]})",
      R"({"ok":true,"models":[{"title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t"}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":null}]})",
      R"({"ok":true,"models":[{"name":null,"title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","name":"n","title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","scale":256,"title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","scale":-1,"title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","scale":4.0,"title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","scale":4e0,"title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","scale":null,"title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","total_size":-5,"title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","total_size":"10","title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","total_size":18446744073709551616,"title":"t","files":[]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[{"size":1}]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[{"file":"f","size":-1}]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[{"file":"f","size":1.5}]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[{"file":"f","urls":"u"}]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[{"file":"f","urls":[null]}]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[{"file":"f","urls":[1]}]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[{"file":"f","sha256":1}]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[{"file":"f","file":"g"}]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[["f",[],"",0,"",1]]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[[]]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":["f"]}]})",
      R"({"ok":true,"models":[{"name":"m","title":"t","files":[{"file":"f","url":null}]}]})",
      R"({"ok":NaN})",
      "{\"ok\":true,\"models\":[{\"name\":\"a\tb\"" + model_tail + "]}",
      "{\"ok\":true,\"models\":[{\"name\":\"\xC3\x28\"" + model_tail + "]}",
      "{\"ok\":true,\"models\":[{\"name\":\"\\ud800\"" + model_tail + "]}",
  };
  for (const std::string& body : cases) {
    EXPECT_FALSE(parse_manifest(body)) << body;
  }
  // The length is given so the trailing NUL stays in the string; built from the literal alone it
  // would stop before the NUL.
  EXPECT_FALSE(parse_manifest(std::string("{\"ok\":true}\0", 12)));
}

TEST(CatalogueReader, SurvivesHugeAndDeeplyNestedBodies) {
  // Deep nesting under an unknown key is skipped without recursion.
  std::string deep = R"({"ok":true,"junk":)";
  deep.append(200000, '[');
  deep.append(200000, ']');
  deep += "}";
  // Two hundred thousand levels would exhaust the stack if skipping recursed, yet balanced
  // brackets must still be accepted.
  EXPECT_TRUE(parse_manifest(deep));
  deep.pop_back();
  // Without the closing brace the object is unterminated, so the same nesting must now fail.
  EXPECT_FALSE(parse_manifest(deep));

  // Twenty thousand models show that size alone trips no limit and that order is kept, since the
  // last name must be m19999.
  std::string many = R"({"ok":true,"models":[)";
  for (int i = 0; i < 20000; ++i) {
    if (i) many += ',';
    many += R"({"name":"m)" + std::to_string(i) + R"(","title":"t","files":[{"file":"m/x","urls":["http://h/x"]}]})";
  }
  many += "]}";
  const auto m = parse_manifest(many);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->models.size(), 20000u);
  EXPECT_EQ(m->models.back().name, "m19999");
}

}  // namespace
}  // namespace quillow
