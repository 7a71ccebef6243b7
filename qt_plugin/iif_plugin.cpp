/*
 * Claims a format name or device for IIF and then makes a handler bound to that device, which the
 * caller must delete.
 */
#include "iif_plugin.h"

#include "iif_handler.h"

QImageIOPlugin::Capabilities IifPlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  if (format == "iif") {
    if (!device) return CanRead | CanWrite;
    Capabilities result;
    if (device->isReadable()) result |= CanRead;
    if (device->isWritable()) result |= CanWrite;
    return result;
  }
  if (!format.isEmpty() || !device || !device->isOpen()) return {};
  return IifHandler::CanRead(device) ? CanRead : Capabilities();
}

QImageIOHandler* IifPlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new IifHandler;
  handler->setDevice(device);
  // With no format given, the handler is named "iif", since capabilities() can accept unnamed data
  // by its header.
  handler->setFormat(format.isEmpty() ? QByteArray("iif") : format);
  return handler;
}
