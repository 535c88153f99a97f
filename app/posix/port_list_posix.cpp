/*
 * Qt-typed wrappers over the engine's port functions: strings are converted between QString and
 * std::string here, while filtering, order and paths come from the engine alone.
 */
#include "app/posix/port_list_posix.h"

namespace app {
namespace {

QStringList ToQt(const std::vector<std::string>& items) {
  QStringList list;
  for (const auto& s : items) list.append(QString::fromStdString(s));
  return list;
}

}  // namespace

QStringList KeepUsbPorts(const std::vector<TTtyDevice>& devices) {
  return ToQt(engine::KeepUsbPorts(devices));
}

QString SimPortDir() { return QString::fromStdString(engine::SimPortDir()); }

QStringList SimPorts(const QString& dir) { return ToQt(engine::SimPorts(dir.toStdString())); }

}  // namespace app
