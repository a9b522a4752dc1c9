// The block renderer: which view each kind gets and with which arguments, read from the blocks'
// own JSON through the map form QML carries.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QVariantList>

#include "Moves/MoveBlockRenderer.h"

namespace {

using kivo::BlockViewChoice;
using kivo::MoveBlock;
using kivo::MoveBlockRenderer;

// Parses one block's JSON by wrapping it in brackets, since parseBlocks reads a list. The size
// check does not stop the test, so a block that fails to parse gives an empty map here instead of
// a call to front() on an empty vector.
QVariantMap blockMap(const std::string& json) {
  const auto blocks = MoveBlock::parseBlocks("[" + json + "]");
  EXPECT_EQ(blocks.size(), 1u) << json;
  return blocks.empty() ? QVariantMap() : kivo::blockToVariant(blocks.front());
}

// Builds the expected map from JSON, so a key that is absent and a key holding an empty text stay
// different. Text that is not valid JSON gives an empty map, which equals the arguments of a block
// that draws nothing.
QVariantMap jsonMap(const char* json) { return QJsonDocument::fromJson(json).toVariant().toMap(); }

// Each row goes from JSON to a MoveBlock, then to a map, then to the renderer. The argument maps
// are compared whole, so an argument too many fails just as a missing one does: the image row has
// an alt text in its JSON and none in what it expects.
TEST(MoveBlockRenderer, EveryKindGetsItsViewWithOnlyItsPresentArguments) {
  struct Row {
    std::string block;
    const char* view;
    // An optional field that was given but is empty still counts as present, as with the audio
    // row's empty caption.
    const char* arguments;  // a JSON object; whole numbers arrive as decimal texts
  };
  // Argument names are those of the view, not of the JSON: node_id becomes nodeId, and
  // side_by_side's left becomes leftContent. Line numbers and highlight offsets are expected as
  // texts because a double cannot hold 9223372036854775807 exactly and would round it to
  // 9223372036854775808. Coordinates and progress values stay numbers.
  const Row rows[] = {
      {R"({"type":"text","content":"Hi"})", "TextBlockView", R"({"content":"Hi"})"},
      {R"({"type":"code","content":"x"})", "CodeBlockView", R"({"content":"x"})"},
      {R"({"type":"code","content":"x","language":"rust"})", "CodeBlockView", R"({"content":"x","language":"rust"})"},
      {R"({"type":"terminal","content":"$ ls"})", "TerminalBlockView", R"({"content":"$ ls"})"},
      {R"({"type":"image","ref":"r","caption":"c","alt":"never shown"})", "ImageBlockView", R"({"ref":"r","caption":"c"})"},
      {R"({"type":"video","ref":"v"})", "VideoBlockView", R"({"ref":"v"})"},
      {R"({"type":"audio","ref":"a","caption":""})", "AudioBlockView", R"({"ref":"a","caption":""})"},
      {R"({"type":"file","ref":"f","filename":"a.txt"})", "FileBlockView", R"({"ref":"f","filename":"a.txt"})"},
      {R"({"type":"data","rows":[["1","2"],[]]})", "DataBlockView", R"({"rows":[["1","2"],[]]})"},
      {R"({"type":"data","rows":[],"headers":["h"]})", "DataBlockView", R"({"rows":[],"headers":["h"]})"},
      {R"({"type":"url","href":"https://a.b"})", "URLBlockView", R"({"href":"https://a.b"})"},
      {R"({"type":"url","href":"h","label":"L","description":"D"})", "URLBlockView",
       R"({"href":"h","label":"L","description":"D"})"},
      {R"({"type":"file_path","path":"/p"})", "FilePathBlockView", R"({"path":"/p"})"},
      {R"({"type":"file_path","path":"/p","exists":false})", "FilePathBlockView", R"({"path":"/p","exists":false})"},
      {R"({"type":"graph_node","node_type":"person","node_id":"n1"})", "GraphNodeBlockView",
       R"({"nodeType":"person","nodeId":"n1"})"},
      {R"({"type":"location","lat":37.77493,"lng":-122.41942})", "LocationBlockView", R"({"lat":37.77493,"lng":-122.41942})"},
      {R"({"type":"location","lat":40,"lng":-74,"label":"NYC"})", "LocationBlockView", R"({"lat":40,"lng":-74,"label":"NYC"})"},
      {R"({"type":"datetime","iso":"2025-01-02T03:04:05Z"})", "DatetimeBlockView", R"({"iso":"2025-01-02T03:04:05Z"})"},
      {R"({"type":"person","name":"Ada","avatar":"x.png"})", "PersonBlockView", R"({"name":"Ada","avatar":"x.png"})"},
      {R"({"type":"snippet","path":"a.rs","content":"c"})", "SnippetBlockView", R"({"path":"a.rs","content":"c"})"},
      {R"({"type":"snippet","path":"a","content":"c","start_line":9223372036854775807,"end_line":3,"language":"py",
           "highlights":[{"start":0,"end":2,"style":"added"},{"start_line":1,"end_line":2}]})",
       "SnippetBlockView",
       R"({"path":"a","content":"c","startLine":"9223372036854775807","endLine":"3","language":"py",
           "highlights":[{"start":"0","end":"2","style":"added"},{"startLine":"1","endLine":"2"}]})"},
      {R"({"type":"excerpt","content":"c","source":"s","source_url":"u"})", "ExcerptBlockView",
       R"({"content":"c","source":"s","sourceUrl":"u"})"},
      {R"({"type":"diff","before":"a","after":"b","filename":"f"})", "DiffBlockView",
       R"({"before":"a","after":"b","filename":"f"})"},
      {R"({"type":"before_after","before":"a","after":"b"})", "BeforeAfterBlockView", R"({"before":"a","after":"b"})"},
      {R"({"type":"side_by_side","left":"l","right":"r","right_label":"R"})", "SideBySideBlockView",
       R"({"leftContent":"l","rightContent":"r","rightLabel":"R"})"},
      {R"({"type":"timeline","events":[{"timestamp":"t1","label":"L","id":"e"},{"timestamp":"t2","label":"M"}]})",
       "TimelineBlockView", R"({"events":[{"id":"e","timestamp":"t1","label":"L"},{"timestamp":"t2","label":"M"}]})"},
      {R"({"type":"warning","message":"m"})", "WarningBlockView", R"({"message":"m"})"},
      {R"({"type":"alert","message":"m"})", "AlertBlockView", R"({"message":"m"})"},
      {R"({"type":"alert","message":"m","severity":"critical"})", "AlertBlockView", R"({"message":"m","severity":"critical"})"},
      {R"({"type":"progress","value":0.5})", "ProgressBlockView", R"({"value":0.5})"},
      {R"({"type":"progress","value":3,"max":10,"label":"L"})", "ProgressBlockView", R"({"value":3,"max":10,"label":"L"})"},
      {R"({"type":"urgency","level":"high"})", "UrgencyBlockView", R"({"level":"high"})"},
      {R"({"type":"expiration","expires_at":"2030-01-01T00:00:00Z","message":"m"})", "ExpirationBlockView",
       R"({"expiresAt":"2030-01-01T00:00:00Z","message":"m"})"},
      // Neither the unknown block's raw JSON nor its other keys reach the view.
      {R"({"type":"hologram","beam":1,"content":"secret"})", "UnknownBlockView", R"({"type":"hologram"})"},
      // The answer kinds and sections: nothing drawn.
      {R"({"type":"choice","question":"q","options":["a"]})", "", "{}"},
      {R"({"type":"multi_choice","question":"q","options":["a"]})", "", "{}"},
      {R"({"type":"freeform","question":"q"})", "", "{}"},
      {R"({"type":"numeric","question":"q","min":1})", "", "{}"},
      {R"({"type":"toggle","question":"q","default_value":true})", "", "{}"},
      {R"({"type":"ranking","question":"q","items":["a"]})", "", "{}"},
      {R"({"type":"confirmation","message":"m"})", "", "{}"},
      {R"({"type":"section","label":"S","children":[{"type":"text","content":"in"}]})", "", "{}"},
  };
  // The checks in the loop do not stop the test, so one wrong row still lets the later rows run,
  // and the block's JSON in the message tells which row it was.
  for (const Row& row : rows) {
    const BlockViewChoice choice = MoveBlockRenderer::renderNonInteractive(blockMap(row.block));
    // An empty view name is how the renderer says that nothing is drawn; those rows also expect an
    // empty argument map.
    EXPECT_EQ(choice.view, QLatin1String(row.view)) << row.block;
    EXPECT_EQ(choice.arguments, jsonMap(row.arguments)) << row.block;
  }
}

// Two blocks with the same content must give equal choices even when their ids differ and one of
// them has an answer callback.
TEST(MoveBlockRenderer, IdAndCallbackPlayNoPart) {
  const auto a = blockMap(R"({"type":"text","id":"one","content":"same"})");
  const auto b = blockMap(
      R"({"type":"text","id":"two","content":"same","on_response":{"mode":"immediate","callback":{"type":"http","url":"u"}}})");
  // The input maps have to differ first, or the equality below would prove nothing about the
  // renderer.
  EXPECT_NE(a, b);
  EXPECT_EQ(MoveBlockRenderer::renderNonInteractive(a), MoveBlockRenderer::renderNonInteractive(b));
  // A map without a kind, or of a kind nobody knows, draws nothing.
  EXPECT_EQ(MoveBlockRenderer::renderNonInteractive({}), BlockViewChoice{});
  // The parser gives a block of an unknown type the kind "unknown", which has a view of its own.
  // This map is made by hand with "hologram" as its kind, a value the renderer has no case for, so
  // the result is the empty choice and not UnknownBlockView.
  EXPECT_EQ(MoveBlockRenderer::renderNonInteractive({{"kind", "hologram"}, {"content", "x"}}), BlockViewChoice{});
}

// Checks the map that the renderer reads: the keys of the block itself, then those of its
// children, which are maps of the same form nested in a list.
TEST(MoveBlockRenderer, BlockMapsCarryIdKindTypeChildrenAndRawJson) {
  const auto section = blockMap(
      R"({"type":"section","id":"s","label":"S","condition":{"block_id":"q","operator":"eq","value":"yes"},
          "children":[{"type":"before_after","id":"c","before":"a","after":"b"},{"type":"zap","id":"z","href":"x"}]})");
  EXPECT_EQ(section.value("id"), "s");
  EXPECT_EQ(section.value("kind"), "section");
  EXPECT_EQ(section.value("type"), "section");
  // The JSON does not mention collapsible, so the map has to supply false for it.
  EXPECT_EQ(section.value("collapsible"), false);
  // The condition is a nested map whose keys change form too: block_id is read back as blockId.
  EXPECT_EQ(section.value("condition"), jsonMap(R"({"blockId":"q","operator":"eq","value":"yes"})"));
  const QVariantList children = section.value("children").toList();
  // Stops the test on a wrong count, because the lines below index both children.
  ASSERT_EQ(children.size(), 2);
  const QVariantMap pair = children[0].toMap();
  // The kind and the type are separate spellings of one thing: the kind is the camel case name
  // that the renderer chooses by, and the type is the text from the JSON.
  EXPECT_EQ(pair.value("kind"), "beforeAfter");
  EXPECT_EQ(pair.value("type"), "before_after");
  EXPECT_EQ(pair.value("id"), "c");
  const QVariantMap unknown = children[1].toMap();
  EXPECT_EQ(unknown.value("kind"), "unknown");
  EXPECT_EQ(unknown.value("type"), "zap");
  // For an unknown block rawJSON lists the names of its keys in the order they came and leaves out
  // their values: the block with href "x" gives type, id and href, but no "x".
  EXPECT_EQ(unknown.value("rawJSON"), R"(["type","id","href"])");
  EXPECT_FALSE(unknown.contains("href"));
  // The answer callback stays with the record.
  EXPECT_FALSE(blockMap(R"({"type":"freeform","question":"q","on_response":{"mode":"deferred","callback":{"type":"x"}}})")
                   .contains("onResponse"));
}

}  // namespace
