#include "Components/MarkdownRichText.h"

#include <md4c.h>

#include <QByteArray>
#include <QColor>
#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace kivo::markdown_rich_text {

bool isLinkTarget(const QString& target) {
  if (target.isEmpty() || target.front().isSpace() || target.back().isSpace()) return false;
  const QUrl url(target, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  return url.scheme() == u"http" || url.scheme() == u"https";  // QUrl lower-cases the scheme
}

namespace {

void appendEscaped(QByteArray& out, const char* text, qsizetype size) {
  const char* end = text + size;
  const char* run = text;
  for (const char* p = text; p != end; ++p) {
    const char* replacement = nullptr;
    switch (*p) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = "&quot;"; break;
      default: continue;
    }
    out.append(run, p - run);
    out.append(replacement);
    run = p + 1;
  }
  out.append(run, end - run);
}

// The character an entity of a link target stands for; unknown named entities stay as written.
void appendEntity(QByteArray& out, const char* text, MD_SIZE size) {
  const QByteArray entity(text, size);
  if (entity.startsWith("&#")) {
    bool ok = false;
    const bool hex = entity.size() > 2 && (entity[2] == 'x' || entity[2] == 'X');
    const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
    const char32_t point = ok && code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) ? code : 0xFFFD;
    out.append(QString::fromUcs4(&point, 1).toUtf8());
    return;
  }
  static const std::pair<const char*, const char*> named[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\xc2\xa0"}};
  for (const auto& [name, value] : named)
    if (entity == name) return void(out.append(value));
  out.append(entity);
}

QString attributeText(const MD_ATTRIBUTE& attribute) {
  QByteArray text;
  for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const MD_OFFSET begin = attribute.substr_offsets[i];
    const MD_SIZE size = attribute.substr_offsets[i + 1] - begin;
    if (attribute.substr_types[i] == MD_TEXT_ENTITY) appendEntity(text, attribute.text + begin, size);
    else if (attribute.substr_types[i] == MD_TEXT_NULLCHAR) text.append("\xef\xbf\xbd");
    else text.append(attribute.text + begin, size);
  }
  return QString::fromUtf8(text);
}

// Code in the monospace face by name: the rich-text reader's own face for <code> and <pre> is a
// family list that matches no font here, so they would be drawn in the body face.
constexpr const char* kCodeFace = "<span style=\"font-family:'DejaVu Sans Mono'\">";

struct Renderer {
  QByteArray out;
  QByteArray blockStyle;        // line spacing of every text block
  QByteArray linkStyle;         // the style attribute of links, with its leading space
  std::vector<MD_BLOCKTYPE> blocks;
  std::vector<bool> written;    // per open block: whether it went out as its own kind (not flattened)
  int nesting = 0;              // quotes and lists open in the output
  std::vector<bool> linkOpen;   // per link span: whether it became a link
  int imageDepth = 0;
  bool firstTopBlock = true;

  // Paragraph-like blocks directly in the document or a quote are spaced from the one before.
  void openTextBlock(const char* tag) {
    const bool top = blocks.size() < 2 || blocks[blocks.size() - 2] == MD_BLOCK_DOC ||
                     blocks[blocks.size() - 2] == MD_BLOCK_QUOTE;
    out.append('<').append(tag).append(" style=\"margin-top:");
    out.append(top && !firstTopBlock ? "10" : "0");
    out.append("px; margin-bottom:0px;").append(blockStyle).append("\">");
    if (top) firstTopBlock = false;
  }

  // A quote or a list deeper than kMaxNesting is not written as one (its content is, at the depth
  // of the last one written); an item of such a list is written as a paragraph.
  bool writes(MD_BLOCKTYPE type) {
    if (type == MD_BLOCK_LI) return written.empty() || written.back();
    if (type != MD_BLOCK_QUOTE && type != MD_BLOCK_UL && type != MD_BLOCK_OL) return true;
    if (nesting >= kMaxNesting) return false;
    ++nesting;
    return true;
  }

  static int enterBlock(MD_BLOCKTYPE type, void* detail, void* self) {
    auto& r = *static_cast<Renderer*>(self);
    const bool write = r.writes(type);
    r.blocks.push_back(type);
    r.written.push_back(write);
    if (!write) {
      if (type == MD_BLOCK_LI) r.openTextBlock("p");
      return 0;
    }
    switch (type) {
      case MD_BLOCK_QUOTE: r.openTextBlock("blockquote"); break;
      case MD_BLOCK_UL: r.openTextBlock("ul"); break;
      case MD_BLOCK_OL: {
        r.openTextBlock("ol");
        r.out.chop(1);  // the start number goes in the open tag
        r.out.append(" start=\"").append(QByteArray::number(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start));
        r.out.append("\">");
        break;
      }
      case MD_BLOCK_LI: r.out.append("<li style=\"").append(r.blockStyle).append("\">"); break;
      case MD_BLOCK_HR: r.out.append("<hr/>"); break;
      case MD_BLOCK_H: r.openTextBlock("p"); r.out.append("<b>"); break;
      case MD_BLOCK_CODE: r.openTextBlock("pre"); r.out.append(kCodeFace); break;
      case MD_BLOCK_P: r.openTextBlock("p"); break;
      default: break;
    }
    return 0;
  }

  static int leaveBlock(MD_BLOCKTYPE type, void*, void* self) {
    auto& r = *static_cast<Renderer*>(self);
    const bool wrote = r.written.back();
    r.blocks.pop_back();
    r.written.pop_back();
    if (!wrote) {
      if (type == MD_BLOCK_LI) r.out.append("</p>");
      return 0;
    }
    if (type == MD_BLOCK_QUOTE || type == MD_BLOCK_UL || type == MD_BLOCK_OL) --r.nesting;
    switch (type) {
      case MD_BLOCK_QUOTE: r.out.append("</blockquote>"); break;
      case MD_BLOCK_UL: r.out.append("</ul>"); break;
      case MD_BLOCK_OL: r.out.append("</ol>"); break;
      case MD_BLOCK_LI: r.out.append("</li>"); break;
      case MD_BLOCK_H: r.out.append("</b></p>"); break;
      case MD_BLOCK_CODE: r.out.append("</span></pre>"); break;
      case MD_BLOCK_P: r.out.append("</p>"); break;
      default: break;
    }
    return 0;
  }

  static int enterSpan(MD_SPANTYPE type, void* detail, void* self) {
    auto& r = *static_cast<Renderer*>(self);
    if (r.imageDepth > 0) {  // an image's alt text is plain text
      r.imageDepth += type == MD_SPAN_IMG;
      return 0;
    }
    switch (type) {
      case MD_SPAN_EM: r.out.append("<i>"); break;
      case MD_SPAN_STRONG: r.out.append("<b>"); break;
      case MD_SPAN_CODE: r.out.append("<code>").append(kCodeFace); break;
      case MD_SPAN_IMG: r.imageDepth = 1; break;
      case MD_SPAN_A: {
        const QString target = attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
        const bool link = isLinkTarget(target);
        r.linkOpen.push_back(link);
        if (link) {
          const QByteArray href = QUrl(target, QUrl::TolerantMode).toEncoded();
          r.out.append("<a").append(r.linkStyle).append(" href=\"");
          appendEscaped(r.out, href.constData(), href.size());
          r.out.append("\">");
        }
        break;
      }
      default: break;
    }
    return 0;
  }

  static int leaveSpan(MD_SPANTYPE type, void*, void* self) {
    auto& r = *static_cast<Renderer*>(self);
    if (r.imageDepth > 0) {
      r.imageDepth -= type == MD_SPAN_IMG;
      return 0;
    }
    switch (type) {
      case MD_SPAN_EM: r.out.append("</i>"); break;
      case MD_SPAN_STRONG: r.out.append("</b>"); break;
      case MD_SPAN_CODE: r.out.append("</span></code>"); break;
      case MD_SPAN_A:
        if (r.linkOpen.back()) r.out.append("</a>");
        r.linkOpen.pop_back();
        break;
      default: break;
    }
    return 0;
  }

  static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    auto& r = *static_cast<Renderer*>(self);
    switch (type) {
      case MD_TEXT_NULLCHAR: r.out.append("\xef\xbf\xbd"); break;
      case MD_TEXT_BR: r.out.append(r.imageDepth > 0 ? " " : "<br/>"); break;
      case MD_TEXT_SOFTBR: r.out.append(r.blocks.back() == MD_BLOCK_CODE ? "\n" : " "); break;
      case MD_TEXT_ENTITY: {
        // Numeric and the basic entities are decoded and escaped again; any other named entity is
        // only letters and digits (md4c checks), left for the rich-text reader to decode.
        QByteArray decoded;
        appendEntity(decoded, text, size);
        if (decoded.startsWith('&') && decoded.size() > 1) r.out.append(decoded);
        else appendEscaped(r.out, decoded.constData(), decoded.size());
        break;
      }
      default: appendEscaped(r.out, text, size); break;
    }
    return 0;
  }
};

// The texts of the links to one target, as a reader sees them.
struct LinkCollector {
  QByteArray target;  // encoded, as rendered
  std::optional<QByteArray> current;  // while inside a link to the target
  QStringList texts;

  static int block(MD_BLOCKTYPE, void*, void*) { return 0; }

  static int enterSpan(MD_SPANTYPE type, void* detail, void* self) {
    auto& c = *static_cast<LinkCollector*>(self);
    if (type != MD_SPAN_A) return 0;
    const QString href = attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
    if (isLinkTarget(href) && QUrl(href, QUrl::TolerantMode).toEncoded() == c.target) c.current.emplace();
    return 0;
  }

  static int leaveSpan(MD_SPANTYPE type, void*, void* self) {
    auto& c = *static_cast<LinkCollector*>(self);
    if (type == MD_SPAN_A && c.current) c.texts << QString::fromUtf8(*std::exchange(c.current, std::nullopt));
    return 0;
  }

  static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    auto& c = *static_cast<LinkCollector*>(self);
    if (!c.current) return 0;
    switch (type) {
      case MD_TEXT_NULLCHAR: c.current->append("\xef\xbf\xbd"); break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR: c.current->append(' '); break;
      case MD_TEXT_ENTITY: appendEntity(*c.current, text, size); break;
      default: c.current->append(text, size); break;
    }
    return 0;
  }
};

}  // namespace

namespace {
bool wordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}
// A line's words outside its code spans and autolinks, the underscores of a code name's escaped.
void plainWordsOfLine(QByteArrayView line, QByteArray& out) {
  qsizetype i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      out.append(line.sliced(i, 2));
      i += 2;
    } else if (c == '`') {
      // A code span runs to the next run of as many backticks; without one they are plain.
      qsizetype run = i;
      while (run < line.size() && line[run] == '`') ++run;
      const qsizetype n = run - i;
      qsizetype close = -1;
      for (qsizetype j = run; j < line.size();) {
        if (line[j] != '`') {
          ++j;
          continue;
        }
        qsizetype k = j;
        while (k < line.size() && line[k] == '`') ++k;
        if (k - j == n) {
          close = k;
          break;
        }
        j = k;
      }
      const qsizetype end = close < 0 ? run : close;
      out.append(line.sliced(i, end - i));
      i = end;
    } else if (c == '<') {
      // An autolink (or what is shown as written text): as it stands, up to its end.
      qsizetype end = i + 1;
      while (end < line.size() && line[end] != '>' && line[end] != ' ' && line[end] != '\t' && line[end] != '<') ++end;
      if (end < line.size() && line[end] == '>') ++end;
      out.append(line.sliced(i, end - i));
      i = end;
    } else if (c == '_' && (i == 0 || !wordByte(line[i - 1]))) {
      qsizetype end = i;
      while (end < line.size() && wordByte(line[end])) ++end;
      const QByteArrayView word = line.sliced(i, end - i);
      const bool name = word.size() >= 5 && word.startsWith("__") && word.endsWith("__") &&
                        std::any_of(word.begin(), word.end(), [](char b) { return std::isalnum(static_cast<unsigned char>(b)); });
      for (const char b : word) {
        if (name && b == '_') out.append('\\');
        out.append(b);
      }
      i = end;
    } else if (wordByte(c)) {
      qsizetype end = i;
      while (end < line.size() && wordByte(line[end])) ++end;
      out.append(line.sliced(i, end - i));
      i = end;
    } else {
      out.append(c);
      ++i;
    }
  }
}
}  // namespace

QByteArray plainWords(const QByteArray& markdown) {
  if (!markdown.contains("__")) return markdown;
  QByteArray out;
  out.reserve(markdown.size() + 16);
  bool fenced = false;
  char fence = 0;
  qsizetype fenceLength = 0;
  qsizetype at = 0;
  while (at < markdown.size()) {
    qsizetype next = markdown.indexOf('\n', at);
    next = next < 0 ? markdown.size() : next + 1;
    const QByteArrayView line = QByteArrayView(markdown).sliced(at, next - at);
    at = next;
    qsizetype indent = 0;
    while (indent < line.size() && indent < 4 && line[indent] == ' ') ++indent;
    // A fence opens or closes a code block; inside one, and in an indented line, all is as written.
    if (indent < 4 && indent < line.size() && (line[indent] == '`' || line[indent] == '~')) {
      qsizetype run = indent;
      while (run < line.size() && line[run] == line[indent]) ++run;
      if (run - indent >= 3 && (!fenced || (line[indent] == fence && run - indent >= fenceLength))) {
        if (!fenced) {
          fence = line[indent];
          fenceLength = run - indent;
        }
        fenced = !fenced;
        out.append(line);
        continue;
      }
    }
    if (fenced || indent == 4 || (!line.isEmpty() && line[0] == '\t')) {
      out.append(line);
      continue;
    }
    plainWordsOfLine(line, out);
  }
  return out;
}

QStringList linkTexts(QStringView markdown, const QUrl& link) {
  LinkCollector collector{link.toEncoded(), std::nullopt, {}};
  static const MD_PARSER parser{0,
                                MD_FLAG_NOHTML,
                                &LinkCollector::block,
                                &LinkCollector::block,
                                &LinkCollector::enterSpan,
                                &LinkCollector::leaveSpan,
                                &LinkCollector::text,
                                nullptr,
                                nullptr};
  const QByteArray bytes = plainWords(markdown.toUtf8());
  if (md_parse(bytes.constData(), static_cast<MD_SIZE>(bytes.size()), &parser, &collector) != 0) return {};
  return collector.texts;
}

QString renderUtf8(const QByteArray& source, const Options& options) {
  const QByteArray markdown = plainWords(source);
  Renderer renderer;
  renderer.out.reserve(markdown.size() + markdown.size() / 4 + 64);
  if (options.lineSpacing > 0)
    renderer.blockStyle = " line-height:" + QByteArray::number(options.lineSpacing) + "px; -qt-line-height-type:line-distance;";
  // Only a colour name Qt reads ("#rrggbb") goes into the style.
  if (QColor::isValidColorName(options.linkColor))
    renderer.linkStyle = " style=\"color:" + QColor::fromString(options.linkColor).name().toUtf8() + "\"";
  // Raw HTML is read as text; no extensions (tables, strikethrough, autolinks of bare words).
  static const MD_PARSER parser{0,
                                MD_FLAG_NOHTML,
                                &Renderer::enterBlock,
                                &Renderer::leaveBlock,
                                &Renderer::enterSpan,
                                &Renderer::leaveSpan,
                                &Renderer::text,
                                nullptr,
                                nullptr};
  if (md_parse(markdown.constData(), static_cast<MD_SIZE>(markdown.size()), &parser, &renderer) != 0) {
    // md4c fails only when out of memory; the text is still shown, escaped.
    QByteArray plain;
    appendEscaped(plain, markdown.constData(), markdown.size());
    return QString::fromUtf8(plain);
  }
  return QString::fromUtf8(renderer.out);
}

QString render(QStringView markdown, const Options& options) { return renderUtf8(markdown.toUtf8(), options); }

}  // namespace kivo::markdown_rich_text

namespace kivo {

LinkOpener::Outcome MarkdownRichText::openLink(const QString& markdown, const QString& link) const {
  const QUrl url(link, QUrl::TolerantMode);
  if (!markdown_rich_text::isLinkTarget(link)) return LinkOpener::Outcome::Refused;
  const QStringList texts = markdown_rich_text::linkTexts(markdown, url);
  // A link the message does not hold (it changed meanwhile) is no more trusted than a disguised one.
  const bool disguised = texts.isEmpty() ||
                         std::any_of(texts.cbegin(), texts.cend(), [&](const QString& text) { return LinkOpener::disguises(text, url); });
  static const QStringList kAtOnce{QStringLiteral("http"), QStringLiteral("https")};
  return LinkOpener::shared()->open(url, disguised ? QStringList{} : kAtOnce, LinkOpener::Others::Confirm);
}

}  // namespace kivo
