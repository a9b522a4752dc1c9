#pragma once
// A facade record as QML sees it: the members of the JSON object the core would write for it.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>
#include <nlohmann/json.hpp>

namespace kivo {

template <class Record>
QVariantMap recordMap(const Record& record) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (!record.writeTo(json)) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object().toVariantMap();
}

}  // namespace kivo
