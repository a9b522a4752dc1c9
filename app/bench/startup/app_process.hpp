#pragma once
// What the benchmarks that launch the application share: the environment of a launch (a private
// home, the memory credential store, nothing off the machine, offscreen on the software renderer)
// and data roots holding a life graph, each written by a child process of the benchmark (one core
// per process).
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "glue.h"

namespace app_process {

inline QProcessEnvironment environment(const QString& homePath) {
  const QDir homeDir(homePath);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", homePath);
  env.insert("XDG_CONFIG_HOME", homeDir.filePath("config"));
  env.insert("XDG_CACHE_HOME", homeDir.filePath("cache"));
  env.insert("XDG_DATA_HOME", homeDir.filePath("share"));
  env.insert("KIVO_CREDENTIAL_STORE", "memory");
  env.insert("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:9/");
  env.insert("KIVO_SYNC_BASE_URL", "http://127.0.0.1:9");
  env.insert("KIVO_PORT", "0");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QT_QUICK_BACKEND", "software");
  return env;
}

// Writes `nodes` nodes of two kinds through the core into `root` (in this process), then lets
// `more` (when given) write what else it needs while the core is open.
inline bool writeGraph(const QString& root, int nodes, const QString& homePath, const std::function<bool()>& more = {}) {
  const QProcessEnvironment env = environment(homePath);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "KIVO_CREDENTIAL_STORE", "KIVO_MCP_REGISTRY_URL"})
    qputenv(name, env.value(name).toUtf8());
  if (glue_init(root.toUtf8().constData()) != 0) return false;
  for (int i = 0; i < nodes; ++i) {
    const std::string node = "{\"id\":\"n" + std::to_string(i) + "\",\"kind\":\"" + (i % 2 ? "concept" : "action") +
                             "\",\"name\":\"Node " + std::to_string(i) + "\"}";
    if (glue_create_node(node.c_str()) != 0) return false;
  }
  if (more && !more()) return false;
  return glue_deinit() == 0;
}

// The benchmark's main calls this first: with "--seed root nodes home" it writes the graph and
// ends the process (the core object keeps its threads for the life of the process).
inline void seedIfAsked(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "--seed") return;
  const bool ok = writeGraph(QString::fromLocal8Bit(argv[2]), std::stoi(argv[3]), QString::fromLocal8Bit(argv[4]));
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}

// Seeds `root` with `nodes` nodes from a child process of this program.
inline bool seed(const QString& root, int nodes, const QString& homePath) {
  return QProcess::execute(QCoreApplication::applicationFilePath(), {"--seed", root, QString::number(nodes), homePath}) == 0;
}

}  // namespace app_process
