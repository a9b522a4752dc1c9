/*
 * Checks that settings written to a JSON file come back with their types, and that an unreadable
 * file is kept aside while fresh settings take its place. Both tests reopen the same path to see
 * what really reached the disk.
 */
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Attic/UserDefaults.h"

namespace {

TEST(UserDefaults, ValuesKeepTheirTypesThroughTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("kivo.json");
  {
    // The inner scope destroys the settings object, which writes its values out before the file is
    // opened again.
    auto defaults = kivo::openUserDefaults(path);
    defaults->setValue("kivo.settings.autoUpdate", false);
    defaults->setValue("kivo.settings.theme", "Light");
    defaults->setValue("kivo.window.lastScreenNumber", 2);
    defaults->setValue("kivo.settings.harness.enabled", QVariantMap{{"codex", false}, {"claude", true}});
  }
  auto defaults = kivo::openUserDefaults(path);
  // The type is checked as well as the value, since false stored as text would also convert to
  // false.
  EXPECT_EQ(defaults->value("kivo.settings.autoUpdate").typeId(), QMetaType::Bool);
  EXPECT_FALSE(defaults->value("kivo.settings.autoUpdate").toBool());
  EXPECT_EQ(defaults->value("kivo.settings.theme").typeId(), QMetaType::QString);
  EXPECT_EQ(defaults->value("kivo.window.lastScreenNumber").toInt(), 2);
  const QVariantMap harness = defaults->value("kivo.settings.harness.enabled").toMap();
  EXPECT_EQ(harness.value("codex").typeId(), QMetaType::Bool);
  EXPECT_FALSE(harness.value("codex").toBool());
  EXPECT_FALSE(defaults->contains("kivo.settings.liveUpdates"));
}

TEST(UserDefaults, ADamagedFileIsSetAsideNotOverwritten) {
  QTemporaryDir dir;
  const QString path = dir.filePath("kivo.json");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{ not json");
  file.close();
  auto defaults = kivo::openUserDefaults(path);
  // Damage is not reported as an error: the settings start empty and stay usable.
  EXPECT_EQ(defaults->status(), QSettings::NoError);
  EXPECT_TRUE(defaults->allKeys().isEmpty());
  defaults->setValue("kivo.settings.theme", "Dark");
  // Needed because this object is still open when the file is read again below.
  defaults->sync();
  QFile kept(path + ".damaged");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("{ not json"));
  EXPECT_EQ(kivo::openUserDefaults(path)->value("kivo.settings.theme").toString(), "Dark");
}

}  // namespace
