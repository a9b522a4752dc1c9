// What the call item views derive from their items: the output of a call, the source of a
// generated image, the preview of a shared message and the arguments the special views read.
#include <gtest/gtest.h>

#include "Party/Messages/Items/CallItemText.h"
#include "content_folder.hpp"
#include "message_builder.hpp"

namespace {

using item_views_test::partyMessage;
using Kind = kivo::ImageGenerationSource::Kind;

// The second argument names the kind of output asked for. When the item is of that kind, a status
// of failed makes the result an error. When it is not, the text still comes back but isError stays
// false: the third case has status failed and yet is no error, because a tool output was asked for
// as a computer output.
TEST(CallOutput, TheOutputOfTheAnsweringKindElseTheDetailText) {
  struct Case {
    QVariantMap item;
    kivo::GlueService::ItemType kind;
    QString text;
    bool isError;
  } cases[] = {
      {{{"item_type", "tool_call_output"}, {"output", "done"}, {"status", "failed"}},
       kivo::GlueService::ItemType::toolCallOutput, "done", true},
      {{{"item_type", "computer_call_output"}, {"output", "{\"status\":\"ok\"}"}},
       kivo::GlueService::ItemType::computerCallOutput, "{\"status\":\"ok\"}", false},
      {{{"item_type", "tool_call_output"}, {"output", "x"}, {"status", "failed"}},
       kivo::GlueService::ItemType::computerCallOutput, "x", false},
      {{{"item_type", "message"}, {"content", "hello"}}, kivo::GlueService::ItemType::toolCallOutput, "hello", false},
  };
  for (const Case& c : cases) {
    const kivo::CallOutput out = kivo::callOutputOf(partyMessage(c.item), c.kind);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.isError, c.isError) << c.text.toStdString();
  }
}

// A web address or a stored object that exists gives Image with a URL to load. A reference, file
// or data address that is refused or not found gives Failed with no URL, and other words stay
// Text. An item without output falls back to its content, as the last case shows.
TEST(ImageGenerationSource, LoadsHttpAndStoredContentOnly) {
  item_views_test::ContentFolder folder;
  const QString sha = folder.addPng({8, 8}, Qt::red);
  // The expected path is canonical because the temporary folder may itself be reached through a
  // link. canonicalFilePath gives an empty string for a file that is not there, so the PNG has to
  // be added first.
  const QString stored = QFileInfo(folder.content() + "/" + sha + ".png").canonicalFilePath();
  const QString ref = "kivo://content/" + sha + ".png";
  // 64 hex digits make a well-formed name, so this case fails for the absent file and not for its
  // form.
  const QString missing = "kivo://content/" + QString(64, 'f') + ".png";
  struct Case {
    QVariantMap item;
    kivo::ImageGenerationSource expected;
  } cases[] = {
      {{{"item_type", "image_generation"}, {"output", "https://img.example/a.png"}},
       {Kind::Image, QUrl("https://img.example/a.png"), "https://img.example/a.png"}},
      {{{"item_type", "image_generation"}, {"output", "HTTP://img.example/a.png"}},
       {Kind::Image, QUrl("HTTP://img.example/a.png"), "HTTP://img.example/a.png"}},
      {{{"item_type", "image_generation"}, {"output", ref}}, {Kind::Image, QUrl::fromLocalFile(stored), ref}},
      {{{"item_type", "image_generation"}, {"output", missing}}, {Kind::Failed, {}, missing}},
      {{{"item_type", "image_generation"}, {"output", "file:///etc/passwd"}}, {Kind::Failed, {}, "file:///etc/passwd"}},
      {{{"item_type", "image_generation"}, {"output", "data:image/png;base64,iVBORw0KGgo="}},
       {Kind::Failed, {}, "data:image/png;base64,iVBORw0KGgo="}},
      {{{"item_type", "image_generation"}, {"output", "a cat in a hat"}}, {Kind::Text, {}, "a cat in a hat"}},
      {{{"item_type", "image_generation"}, {"output", "iVBORw0KGgoAAAANSUhEUg"}}, {Kind::Text, {}, "iVBORw0KGgoAAAANSUhEUg"}},
      {{{"item_type", "image_generation"}, {"output", ""}}, {Kind::Text, {}, "No image payload"}},
      {{{"item_type", "image_generation"}}, {Kind::Text, {}, "No image payload"}},
      {{{"item_type", "message"}, {"content", "https://img.example/b.png"}},
       {Kind::Image, QUrl("https://img.example/b.png"), "https://img.example/b.png"}},
  };
  for (const Case& c : cases) {
    const auto source = kivo::imageGenerationSource(partyMessage(c.item), {}, folder.root());
    EXPECT_EQ(source, c.expected) << c.item.value("output").toString().toStdString() << " -> " << source.text.toStdString();
  }
}

// Markdown marks are dropped but tags stay as typed. U+2028 ends a line just as \n does.
TEST(PlainPreview, FirstNonEmptyLineWithoutMarks) {
  struct Case {
    QString content;
    QString preview;
  } cases[] = {
      {"**Plan** for today\nsecond line", "Plan for today"},
      {"\n\n\r\nfirst *real* line\nnext", "first real line"},
      {"  \nnext", ""},  // a line of blanks is a line
      {"line one\u2028line two", "line one"},
      {"# Heading", "Heading"},
      {"[docs](https://example.com) and `code`", "docs and code"},
      {"<b>raw</b>", "<b>raw</b>"},
      {"plain", "plain"},
      {"\n\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kivo::plainPreview(c.content), c.preview) << c.content.toStdString();
}

TEST(ArgumentFields, NonEmptyStringsOfAJsonObjectOnly) {
  kivo::CallItemText text;
  const QStringList keys{"content", "recipient"};
  // The type is checked because toMap() on a null value would give an empty map too, and the two
  // answers differ: null for input that is no JSON object, an empty map for an object without a
  // usable key.
  EXPECT_EQ(text.argumentFields("not json", keys).metaType(), QMetaType::fromType<std::nullptr_t>());
  EXPECT_EQ(text.argumentFields("[1]", keys).metaType(), QMetaType::fromType<std::nullptr_t>());
  // Values are trimmed before the emptiness test, and the number 3 is left out rather than turned
  // into text.
  EXPECT_EQ(text.argumentFields(R"({"content":"  hi ","recipient":3})", keys).toMap(), (QVariantMap{{"content", "hi"}}));
  EXPECT_EQ(text.argumentFields(R"({"content":"   "})", keys).toMap(), QVariantMap{});
}

}  // namespace
