// The conversation stream: entries and model changes for 5,000 items, the frame time of scrolling a
// 500-item stream on Qt Quick's software renderer, and rendering a 20 KB Markdown message.
// Baselines in the same run: copying the items (the least any grouping must do) and the party
// state's own keyed list taking the same change; a ListView of plain text rows of the same count;
// md4c's own HTML renderer on the same text.
#include <benchmark/benchmark.h>
#include <md4c-html.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "bench/offscreen_main.hpp"
#include "bench/party_conversation.hpp"
#include "Components/MarkdownRichText.h"
#include "Party/Messages/Stream/MessageStreamModel.h"
#include "Party/State/PartyListModels.h"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

namespace {

using kivo::PartyMessage;

std::vector<kivo::PartyMessage> conversation(int count) { return kivo_bench::partyConversation(count); }

void BM_Entries_Build(benchmark::State& state) {
  const auto messages = conversation(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kivo::message_stream::buildStreamEntries(messages));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Entries_Build)->Arg(5000);

void BM_Entries_CopyBaseline(benchmark::State& state) {
  const auto messages = conversation(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(std::vector<PartyMessage>(messages));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Entries_CopyBaseline)->Arg(5000);

// One item arrives at the end of a full conversation: the stream model against the state's list.
template <class Model>
void appendOne(benchmark::State& state, Model& model, auto apply) {
  const auto before = conversation(int(state.range(0)));
  auto after = before;
  after.push_back(conversation(int(state.range(0)) + 1).back());
  for (auto _ : state) {
    state.PauseTiming();
    apply(model, before);
    state.ResumeTiming();
    apply(model, after);
  }
}

void BM_Model_AppendOne(benchmark::State& state) {
  kivo::MessageStreamModel model;
  appendOne(state, model, [](auto& m, const auto& messages) { m.setMessages(messages); });
}
BENCHMARK(BM_Model_AppendOne)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_Model_AppendOneStateListBaseline(benchmark::State& state) {
  kivo::PartyMessageListModel model;
  appendOne(state, model, [](auto& m, const auto& messages) { m.replace(messages); });
}
BENCHMARK(BM_Model_AppendOneStateListBaseline)->Arg(5000)->Unit(benchmark::kMillisecond);

// Scrolling: each frame moves the list 37 points and renders the window into an image.
void scrollFrames(benchmark::State& state, const QByteArray& qml, QObject* model) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Kivo\n" + qml, QUrl());
  std::unique_ptr<QQuickItem> root(
      qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"model", QVariant::fromValue(model)}})));
  if (!root) qFatal("%s", qPrintable(component.errorString()));
  QQuickWindow window;
  root->setParentItem(window.contentItem());
  root->setSize(QSizeF(480, 640));
  window.resize(480, 640);
  window.show();
  QQuickItem* list = root->findChild<QQuickItem*>(QStringLiteral("streamList"));
  if (!list) list = root.get();
  double y = 0;
  for (auto _ : state) {
    const double end = list->property("contentHeight").toDouble() - list->height();
    y = y + 37 > end ? 0 : y + 37;
    list->setProperty("contentY", y);
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window.grabWindow());
  }
}

void BM_Scroll_Stream(benchmark::State& state) {
  kivo::MessageStreamModel model;
  model.setMessages(conversation(int(state.range(0))));
  scrollFrames(state, "MessageStream {}", &model);
}
BENCHMARK(BM_Scroll_Stream)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_Scroll_PlainListBaseline(benchmark::State& state) {
  kivo::MessageStreamModel model;
  model.setMessages(conversation(int(state.range(0))));
  scrollFrames(state,
               "ListView { objectName: 'streamList'; spacing: 16; clip: true\n"
               "  delegate: Text { required property string copyText; x: 24; width: ListView.view.width - 48;"
               " wrapMode: Text.Wrap; text: copyText } }",
               &model);
}
BENCHMARK(BM_Scroll_PlainListBaseline)->Arg(500)->Unit(benchmark::kMillisecond);

// About 20 KB of Markdown of the kinds agents write: headings, lists, emphasis, code, links.
QByteArray message20k() {
  QByteArray out;
  for (int i = 0; out.size() < 20 * 1024; ++i)
    out += "## Step " + QByteArray::number(i) +
           "\n\nWe **read** the *notes* and ran `make check` on the [build](https://ci.example.org/b/" +
           QByteArray::number(i) + ") & fixed <three> issues.\n\n- first item\n- second item with `code`\n\n"
           "```\nfor (int i = 0; i < n; ++i) sum += i;\n```\n\n> A quoted line.\n\n";
  return out;
}

void BM_Markdown_RichText(benchmark::State& state) {
  const QByteArray text = message20k();
  for (auto _ : state) benchmark::DoNotOptimize(kivo::markdown_rich_text::renderUtf8(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Markdown_RichText);

void BM_Markdown_Md4cHtmlBaseline(benchmark::State& state) {
  const QByteArray text = message20k();
  for (auto _ : state) {
    QByteArray html;
    md_html(text.constData(), MD_SIZE(text.size()),
            [](const MD_CHAR* chunk, MD_SIZE size, void* out) { static_cast<QByteArray*>(out)->append(chunk, size); },
            &html, MD_FLAG_NOHTML, 0);
    // The same hand-over as the renderer's: a QString for the text item.
    benchmark::DoNotOptimize(QString::fromUtf8(html));
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Markdown_Md4cHtmlBaseline);

}  // namespace

int main(int argc, char** argv) { return runOffscreenBenchmarks(argc, argv); }
