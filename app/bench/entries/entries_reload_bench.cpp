// A reload of the entry service's list: 10,000 summaries as the core sends them (JSON, "prefix"
// previews with Markdown, creation times with and without a fraction) decoded and turned into
// timeline entries. `Service` is the service's own path (one strict RFC 3339 reader, one compiled
// whitespace expression, md4c); `PlainTranscription` does the same steps the plain way: a new date
// parser set up for each summary (an expression of the internet date-time form compiled each time,
// then Qt's ISO reading with and without milliseconds) and the whitespace expression compiled for
// each text. Both produce the same entries (checked once before timing).
#include <benchmark/benchmark.h>

#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Services/Entries/EntryService.h"

namespace {

using kivo::TimelineEntry;
using kivo::GlueService::GlueEntry;

std::string summariesJson(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2025-%02d-%02dT%02d:%02d:%02d%sZ", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                  (i * 7) % 60, i % 2 ? ".250" : "");
    const std::string id = "entry-" + std::to_string(i);
    out += (i ? "," : "");
    out += R"({"id":")" + id + R"(","title":)" +
           (i % 3 ? R"("**Release** plan   for  *week* )" + std::to_string(i) + "\"" : std::string("null")) +
           R"(,"entry_type":"note","content":"# Notes\n\n- shipped the [build](http://x.y/)\n- fixed `tests`\n\nMore  text\tafter a tab and a\u00a0no-break space.","author":"ana","created_at":")" +
           stamp + R"(","updated_at":null})";
  }
  return out + "]";
}

std::vector<GlueEntry> decode(const std::string& json) {
  auto list = kivo::GlueService::decodeList<GlueEntry>(json);
  if (!list) std::abort();
  return std::move(*list);
}

// The plain way, step by step.
QString plainNormalize(const QString& text) {
  QString plain = TimelineEntry::markdownToPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  static const QRegularExpression whitespace(QStringLiteral(R"(\s+)"), QRegularExpression::UseUnicodePropertiesOption);
  return plain.replace(whitespace, QStringLiteral(" ")).trimmed();
}

std::optional<QDateTime> plainDate(const std::string& text) {
  static const QRegularExpression form(
      QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
  const QString t = QString::fromStdString(text);
  if (!form.match(t).hasMatch()) return std::nullopt;
  QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!d.isValid()) d = QDateTime::fromString(t, Qt::ISODate);
  if (!d.isValid()) return std::nullopt;
  return d.toUTC();
}

QList<TimelineEntry> plainTranscription(const std::string& json) {
  QList<TimelineEntry> out;
  for (const GlueEntry& s : decode(json)) {
    if (!s.created_at) continue;
    const auto at = plainDate(*s.created_at);
    if (!at) continue;
    TimelineEntry e;
    e.id = QString::fromStdString(s.id);
    if (s.title) e.title = QString::fromStdString(*s.title);
    e.timestamp = *at;
    e.entryType = QString::fromStdString(s.entry_type);
    e.preview = QString::fromStdString(s.content);
    if (s.author) e.author = QString::fromStdString(*s.author);
    e.normalizedPreview = e.preview.trimmed();
    e.normalizedTitle = plainNormalize(e.title ? *e.title : e.preview);
    if (e.normalizedTitle.isEmpty()) e.normalizedTitle = e.normalizedPreview;
    out.push_back(std::move(e));
  }
  return out;
}

QList<TimelineEntry> service(const std::string& json) { return kivo::timelineEntriesFromSummaries(decode(json)); }

const std::string& input() {
  static const std::string json = [] {
    std::string j = summariesJson(10000);
    const auto a = service(j);
    const auto b = plainTranscription(j);
    if (a.size() != 10000 || a != b) {
      std::fprintf(stderr, "the two reloads differ\n");
      std::abort();
    }
    return j;
  }();
  return json;
}

void Service(benchmark::State& state) {
  const std::string& json = input();
  for (auto _ : state) benchmark::DoNotOptimize(service(json));
  state.SetItemsProcessed(state.iterations() * 10000);
}

void PlainTranscription(benchmark::State& state) {
  const std::string& json = input();
  for (auto _ : state) benchmark::DoNotOptimize(plainTranscription(json));
  state.SetItemsProcessed(state.iterations() * 10000);
}

BENCHMARK(PlainTranscription)->Unit(benchmark::kMillisecond);
BENCHMARK(Service)->Unit(benchmark::kMillisecond);

}  // namespace
