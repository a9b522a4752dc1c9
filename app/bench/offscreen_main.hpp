#pragma once
// The main of the application's Qt Quick benchmarks: the offscreen platform, the software renderer,
// and user defaults in a temporary home of their own (the HUD state and the settings write there).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

inline int runOffscreenBenchmarks(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
