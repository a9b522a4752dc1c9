#include "Attic/Sections/Compute/EndpointRules.h"

#include <QCollator>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace kivo::attic::compute {

namespace {

bool isAlpha(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isHex(QChar c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool isUnreserved(QChar c) { return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~'; }
bool isSubDelim(QChar c) { return QStringView(u"!$&'()*+,;=").contains(c); }

// Every character is allowed by `extra`, unreserved, a sub-delimiter, or part of a "%XX" escape.
template <class Extra>
bool allOf(QStringView text, Extra extra) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'%') {
      if (i + 2 >= text.size()) return false;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && !extra(c)) {
      return false;
    }
  }
  return true;
}
bool isPchars(QStringView text) { return allOf(text, [](QChar c) { return c == u':' || c == u'@'; }); }
bool isQueryOrFragment(QStringView text) {
  return allOf(text, [](QChar c) { return c == u':' || c == u'@' || c == u'/' || c == u'?'; });
}

bool isIpLiteral(QStringView inner) {
  if (inner.isEmpty()) return false;
  if (inner[0] == u'v' || inner[0] == u'V') {  // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
    const qsizetype dot = inner.indexOf(u'.');
    if (dot < 2 || dot + 1 >= inner.size()) return false;
    for (QChar c : inner.sliced(1, dot - 1))
      if (!isHex(c)) return false;
    for (QChar c : inner.sliced(dot + 1))
      if (!isUnreserved(c) && !isSubDelim(c) && c != u':') return false;
    return true;
  }
  // IPv6: groups of at most four hex digits, at most one "::", an optional dotted IPv4 tail.
  int groups = 0;
  bool elided = false;
  const auto parts = inner.split(u':');
  if (parts.size() < 3) return false;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    QStringView part = parts[i];
    if (part.isEmpty()) {
      const bool edge = i == 0 || i == parts.size() - 1;
      if (edge) {
        const bool pairedWithNeighbour = (i == 0 && parts[1].isEmpty()) || (i == parts.size() - 1 && parts[i - 1].isEmpty());
        if (!pairedWithNeighbour) return false;
        continue;
      }
      if (elided) return false;
      elided = true;
      continue;
    }
    if (i == parts.size() - 1 && part.contains(u'.')) {
      const auto octets = part.split(u'.');
      if (octets.size() != 4) return false;
      for (QStringView o : octets) {
        if (o.isEmpty() || o.size() > 3 || !std::all_of(o.begin(), o.end(), isDigit) || o.toInt() > 255) return false;
      }
      groups += 2;
      continue;
    }
    if (part.size() > 4 || !std::all_of(part.begin(), part.end(), isHex)) return false;
    ++groups;
  }
  if (parts.first().isEmpty() && parts[1].isEmpty()) elided = true;
  return elided ? groups < 8 : groups == 8;
}

// host = IP-literal / IPv4address / reg-name; the dotted form is a valid reg-name as well.
bool isHost(QStringView host) {
  if (host.startsWith(u'[')) return host.endsWith(u']') && isIpLiteral(host.sliced(1, host.size() - 2));
  return allOf(host, [](QChar) { return false; });
}

// Segments separated by "/", each of path characters.
bool isPath(QStringView path) {
  for (QStringView segment : path.split(u'/'))
    if (!isPchars(segment)) return false;
  return true;
}

bool asciiDigits(QStringView text) { return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit); }

std::optional<int64_t> parseInt64(QStringView digits) {
  bool ok = false;
  const qlonglong value = digits.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(value);
}

// "host:port": no "//", and only digits after the first colon. The index of that colon, or -1.
qsizetype hostPortColon(const QString& text) {
  if (text.contains(QStringLiteral("//"))) return -1;
  const qsizetype colon = text.indexOf(u':');
  if (colon < 0 || !asciiDigits(QStringView(text).sliced(colon + 1))) return -1;
  return colon;
}

QString trimmedText(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

std::optional<QString> nonEmptyTrimmed(const std::optional<QString>& text) {
  QString t = trimmedText(text);
  if (t.isEmpty()) return std::nullopt;
  return t;
}

std::optional<std::string> utf8(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}

}  // namespace

QString UriReference::toString() const {
  QString out;
  if (scheme) out += *scheme + u':';
  if (host) {
    out += QStringLiteral("//");
    if (userinfo) out += *userinfo + u'@';
    out += *host;
    if (port) out += u':' + *port;
  }
  out += path;
  if (query) out += u'?' + *query;
  if (fragment) out += u'#' + *fragment;
  return out;
}

std::optional<UriReference> parseUriReference(const QString& text) {
  UriReference uri;
  QStringView rest(text);
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) followed by ":"
  if (!rest.isEmpty() && isAlpha(rest[0])) {
    qsizetype i = 1;
    while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == u'+' || rest[i] == u'-' || rest[i] == u'.')) ++i;
    if (i < rest.size() && rest[i] == u':') {
      uri.scheme = rest.first(i).toString();
      rest = rest.sliced(i + 1);
    }
  }
  if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
    if (!isQueryOrFragment(rest.sliced(hash + 1))) return std::nullopt;
    uri.fragment = rest.sliced(hash + 1).toString();
    rest = rest.first(hash);
  }
  if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
    if (!isQueryOrFragment(rest.sliced(question + 1))) return std::nullopt;
    uri.query = rest.sliced(question + 1).toString();
    rest = rest.first(question);
  }
  if (rest.startsWith(QStringLiteral("//"))) {
    rest = rest.sliced(2);
    const qsizetype slash = rest.indexOf(u'/');
    QStringView authority = slash < 0 ? rest : rest.first(slash);
    rest = slash < 0 ? QStringView() : rest.sliced(slash);
    if (const qsizetype at = authority.indexOf(u'@'); at >= 0) {
      QStringView userinfo = authority.first(at);
      if (!allOf(userinfo, [](QChar c) { return c == u':'; })) return std::nullopt;
      uri.userinfo = userinfo.toString();
      authority = authority.sliced(at + 1);
    }
    // The port follows the last colon after an IP literal's closing bracket.
    const qsizetype close = authority.startsWith(u'[') ? authority.indexOf(u']') : -1;
    if (authority.startsWith(u'[') && close < 0) return std::nullopt;
    const qsizetype colon = authority.indexOf(u':', close < 0 ? 0 : close);
    QStringView host = colon < 0 ? authority : authority.first(colon);
    if (colon >= 0) {
      QStringView port = authority.sliced(colon + 1);
      if (!std::all_of(port.begin(), port.end(), isDigit)) return std::nullopt;
      uri.port = port.toString();
    }
    if (close >= 0 && host.size() != close + 1) return std::nullopt;
    if (!isHost(host)) return std::nullopt;
    uri.host = host.toString();
    if (!rest.isEmpty() && !rest.startsWith(u'/')) return std::nullopt;
  } else if (!uri.scheme) {
    // A relative path's first segment holds no colon (it would read as a scheme).
    const qsizetype slash = rest.indexOf(u'/');
    if ((slash < 0 ? rest : rest.first(slash)).contains(u':')) return std::nullopt;
  }
  if (!isPath(rest)) return std::nullopt;
  uri.path = rest.toString();
  return uri;
}

Endpoint splitEndpoint(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  if (const qsizetype colon = hostPortColon(trimmed); colon >= 0) {
    if (auto port = parseInt64(QStringView(trimmed).sliced(colon + 1))) return {trimmed.left(colon), port};
    return {trimmed, std::nullopt};
  }
  if (auto uri = parseUriReference(trimmed); uri && uri->scheme) {
    std::optional<int64_t> port;
    bool portReads = true;
    if (uri->port && !uri->port->isEmpty()) {
      port = parseInt64(*uri->port);
      portReads = port.has_value();
    }
    if (portReads) {
      uri->port.reset();
      return {uri->toString(), port};
    }
  }
  qsizetype digits = 0;
  while (digits < trimmed.size() && isDigit(trimmed[trimmed.size() - 1 - digits])) ++digits;
  const qsizetype colon = trimmed.size() - 1 - digits;
  if (digits > 0 && colon >= 0 && trimmed[colon] == u':') {
    if (auto port = parseInt64(QStringView(trimmed).sliced(colon + 1))) return {trimmed.left(colon), port};
  }
  return {trimmed, std::nullopt};
}

QString requestUrl(const QString& base, ComputeAPIFormat format) {
  QString b = base.trimmed();
  while (b.endsWith(u'/')) b.chop(1);
  if (b.isEmpty()) return {};
  switch (format) {
    case ComputeAPIFormat::Messages: return b + QStringLiteral("/v1/messages");
    case ComputeAPIFormat::GenerateContent: return b + QStringLiteral("/v1beta/models/{model}:streamGenerateContent");
    case ComputeAPIFormat::Responses:
    case ComputeAPIFormat::ChatCompletions: break;
  }
  const qsizetype scheme = b.indexOf(QStringLiteral("://"));
  const bool has_path = b.indexOf(u'/', scheme < 0 ? 0 : scheme + 3) >= 0;
  const QString path = format == ComputeAPIFormat::Responses ? QStringLiteral("responses") : QStringLiteral("chat/completions");
  return b + (has_path ? QStringLiteral("/") : QStringLiteral("/v1/")) + path;
}

QString composeEndpoint(const std::optional<QString>& baseUrl, std::optional<int64_t> port) {
  const QString base = trimmedText(baseUrl);
  if (base.isEmpty()) return {};
  if (!port) return base;
  const QString digits = QString::number(*port);
  if (const qsizetype colon = hostPortColon(base); colon >= 0) return base.left(colon) + u':' + digits;
  if (auto uri = parseUriReference(base); uri && uri->scheme && uri->host) {
    uri->port = digits;
    return uri->toString();
  }
  return base + u':' + digits;
}

QString rawValue(ComputeAPIFormat format) {
  switch (format) {
    case ComputeAPIFormat::Responses: return QStringLiteral("responses");
    case ComputeAPIFormat::ChatCompletions: return QStringLiteral("chat_completions");
    case ComputeAPIFormat::Messages: return QStringLiteral("messages");
    case ComputeAPIFormat::GenerateContent: return QStringLiteral("generate_content");
  }
  return {};
}

QString label(ComputeAPIFormat format) {
  switch (format) {
    case ComputeAPIFormat::Responses: return QStringLiteral("Responses");
    case ComputeAPIFormat::ChatCompletions: return QStringLiteral("Chat Completions");
    case ComputeAPIFormat::Messages: return QStringLiteral("Messages");
    case ComputeAPIFormat::GenerateContent: return QStringLiteral("Generate Content");
  }
  return {};
}

std::optional<ComputeAPIFormat> formatFromRaw(const QString& raw) {
  for (ComputeAPIFormat f : kAllFormats)
    if (rawValue(f) == raw) return f;
  return std::nullopt;
}

ComputeAPIFormat normalizedFormat(const std::optional<QString>& name) {
  if (!name) return ComputeAPIFormat::ChatCompletions;
  QString key = name->trimmed().toLower();
  key.replace(u'-', u'_').replace(u' ', u'_');
  if (key == u"responses") return ComputeAPIFormat::Responses;
  if (key == u"messages") return ComputeAPIFormat::Messages;
  if (key == u"generate_content" || key == u"generatecontent") return ComputeAPIFormat::GenerateContent;
  return ComputeAPIFormat::ChatCompletions;
}

std::vector<ComputeAPIFormat> supportedEngineFormats(const GlueService::ComputeAccessMode* firstMode) {
  if (!firstMode || !firstMode->supported_formats || firstMode->supported_formats->empty())
    return {std::begin(kAllFormats), std::end(kAllFormats)};
  std::vector<ComputeAPIFormat> out;
  for (const std::string& name : *firstMode->supported_formats) {
    const ComputeAPIFormat f = normalizedFormat(QString::fromStdString(name));
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  return out;
}

QString healthCheckDefault(const GlueService::ComputeAccessMode* firstMode) {
  static const QString prefix = QStringLiteral("http_get:");
  if (!firstMode || !firstMode->detectionStrategy) return {};
  const QString strategy = QString::fromStdString(*firstMode->detectionStrategy);
  return strategy.startsWith(prefix) ? strategy.mid(prefix.size()) : QString();
}

ComputeAPIFormat shownEngineFormat(std::optional<ComputeAPIFormat> stored, const GlueService::ComputeAccessMode* firstMode,
                                   const std::vector<ComputeAPIFormat>& allowed) {
  auto isAllowed = [&](ComputeAPIFormat f) { return std::find(allowed.begin(), allowed.end(), f) != allowed.end(); };
  if (stored && isAllowed(*stored)) return *stored;
  const ComputeAPIFormat fallback =
      normalizedFormat(firstMode ? std::optional<QString>(QString::fromStdString(firstMode->apiFormat)) : std::nullopt);
  if (isAllowed(fallback)) return fallback;
  return allowed.empty() ? ComputeAPIFormat::ChatCompletions : allowed.front();
}

ComputeAPIFormat storedEngineFormat(ComputeAPIFormat chosen, const std::vector<ComputeAPIFormat>& allowed) {
  if (std::find(allowed.begin(), allowed.end(), chosen) != allowed.end()) return chosen;
  return allowed.empty() ? ComputeAPIFormat::ChatCompletions : allowed.front();
}

std::optional<TargetPlan> planEngineTarget(const GlueService::ComputeProvider& provider,
                                           const GlueService::ComputeAccessMode* firstMode, const EngineSettings& settings) {
  if (!firstMode) return std::nullopt;
  const GlueService::ComputeAccessMode& mode = *firstMode;
  QString endpoint = trimmedText(settings.endpoint);
  if (endpoint.isEmpty()) {
    endpoint = composeEndpoint(mode.defaultBaseUrl ? std::optional<QString>(QString::fromStdString(*mode.defaultBaseUrl))
                                                   : std::nullopt,
                               mode.defaultPort);
  }
  const Endpoint split = splitEndpoint(endpoint);

  const std::vector<ComputeAPIFormat> allowed = supportedEngineFormats(&mode);
  const ComputeAPIFormat wanted = settings.apiFormat.value_or(normalizedFormat(QString::fromStdString(mode.apiFormat)));

  TargetPlan plan;
  plan.apiFormat = storedEngineFormat(wanted, allowed);
  GlueService::ComputeTargetConfig& c = plan.config;
  c.access_mode_id = mode.id;
  c.name = provider.name + " Local";
  c.base_url = utf8(split.baseUrl);
  c.port = split.port ? split.port : mode.defaultPort;
  c.auth_type = "none";
  c.start_hook = utf8(nonEmptyTrimmed(settings.startHook));
  c.stop_hook = utf8(nonEmptyTrimmed(settings.stopHook));
  c.health_check = utf8(nonEmptyTrimmed(settings.healthCheck));
  c.trust_tier = "local";
  c.status = "connected";
  return plan;
}

std::optional<std::string> targetJson(const GlueService::ComputeTargetConfig& c, const QString& apiFormat) {
  GlueService::JsonObjectWriter w;
  w.add("name", c.name).add("api_format", apiFormat.toStdString());
  w.add("id", c.id).add("access_mode_id", c.access_mode_id).add("base_url", c.base_url).add("port", c.port);
  w.add("auth_type", c.auth_type).add("credential_provider", c.credential_provider).add("start_hook", c.start_hook);
  w.add("stop_hook", c.stop_hook).add("health_check", c.health_check).add("trust_tier", c.trust_tier);
  w.add("status", c.status).add("error_message", c.error_message);
  return w.finish();
}

QString displayName(const QString& providerId) {
  const QString lower = providerId.toLower();
  if (lower == u"xai") return QStringLiteral("xAI");
  if (lower == u"z.ai") return QStringLiteral("Z.ai");
  if (providerId.isEmpty()) return {};
  // The first user-perceived character (a letter with its combining marks, a surrogate pair) raised;
  // the rest as it is.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, providerId);
  const qsizetype first = graphemes.toNextBoundary();
  const qsizetype split = first > 0 ? first : providerId.size();
  return providerId.left(split).toUpper() + providerId.mid(split);
}

std::vector<GlueService::ProviderInfo> sortedProviders(const std::vector<GlueService::ProviderInfo>& providers,
                                                       const std::set<std::string>& configured) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  struct Keyed {
    GlueService::ProviderInfo info;
    bool configured;
    QString name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(providers.size());
  for (const auto& p : providers)
    keyed.push_back({p, configured.contains(p.provider), displayName(QString::fromStdString(p.provider))});
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.configured != b.configured) return a.configured;
    if (const int order = collator.compare(a.name, b.name); order != 0) return order < 0;
    return a.info.provider < b.info.provider;
  });
  std::vector<GlueService::ProviderInfo> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.info));
  return out;
}

KeyTestResult classifyKeyTest(const GlueService::ListModelsResult& result) {
  if (result) return {true, static_cast<int64_t>(result->size()), {}};
  const std::string& m = result.error();
  auto has = [&](std::string_view part) { return m.find(part) != std::string::npos; };
  // A server out of reach is told in the words a party turn uses: the provider, its address, and
  // what went wrong ("could not reach OpenAI at http://…: connection refused"). Told before the
  // statuses are looked for: it says nothing of the key, and its address can hold "401" or "429"
  // (a server on port 4010 or 34290), which read as a refused or a throttled key.
  constexpr std::string_view kNetwork = "Network error: ";
  if (const size_t at = m.find(kNetwork); at != std::string::npos && at + kNetwork.size() < m.size())
    return {false, 0, QString::fromStdString(m.substr(at + kNetwork.size()))};
  // A listing Kivo would not send (no address to ask, one its key may not go to) says why in the
  // core's words, which name the provider.
  constexpr std::string_view kRefusedHere = "Failed to list models: Invalid request: ";
  if (m.starts_with(kRefusedHere) && m.size() > kRefusedHere.size()) return {false, 0, QString::fromStdString(m.substr(kRefusedHere.size()))};
  // Google refuses a wrong key with 400 INVALID_ARGUMENT, "API key not valid. Please pass a valid
  // API key." (reason API_KEY_INVALID), not with 401 or 403.
  if (has("401") || has("403") || has("invalid") || has("API key not valid") || has("API_KEY_INVALID"))
    return {false, 0, kInvalidKeyMessage};
  if (has("429")) return {true, 0, {}};
  if (has("NoCredentials") || has("No API key configured")) return {false, 0, QStringLiteral("Not configured")};
  if (has("not supported for provider")) return {false, 0, QStringLiteral("Unsupported")};
  return {false, 0, QStringLiteral("Connection error")};
}

}  // namespace kivo::attic::compute
