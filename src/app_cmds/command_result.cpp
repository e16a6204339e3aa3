/*
 * Turns a CommandResult's named values into one compact JSON line through JsonWriter, a visitor
 * over the value variant. Names come out in the std::map's sorted order, and a table recurses
 * through object for each of its rows.
 */
#include "app_cmds/command_result.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace app_cmds {

// The one place the values become JSON, with Qt's writer (escaping, number forms).
struct JsonWriter {
  static QJsonObject object(const CommandResult& result) {
    QJsonObject object;
    for (const auto& [name, value] : result.values_) object[QString::fromStdString(name)] = std::visit(JsonWriter{}, value);
    return object;
  }
  QJsonValue operator()(std::monostate) const { return QJsonValue(QJsonValue::Null); }
  QJsonValue operator()(int64_t number) const { return QJsonValue(static_cast<qint64>(number)); }
  QJsonValue operator()(double number) const { return QJsonValue(number); }
  QJsonValue operator()(bool flag) const { return QJsonValue(flag); }
  QJsonValue operator()(const std::string& text) const { return QJsonValue(QString::fromStdString(text)); }
  QJsonValue operator()(const CommandResult::Rows& rows) const {
    QJsonArray array;
    for (const CommandResult& row : rows) array.append(object(row));
    return array;
  }
};

void CommandResult::add_row(const std::string& table, const CommandResult& row) {
  Value& value = values_[table];
  // A name first set to a single value, or never set, becomes an empty table here, so any earlier
  // value under that name is lost.
  if (!std::holds_alternative<Rows>(value)) value = Rows{};
  std::get<Rows>(value).push_back(row);
}

std::string CommandResult::json() const {
  return QJsonDocument(JsonWriter::object(*this)).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace app_cmds
