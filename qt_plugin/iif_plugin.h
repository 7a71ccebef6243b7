// IifPlugin: the entry point Qt's image readers and writers load, for the
// format "iif" (image/x-iif). The same source builds the plugin for Qt 6 and
// for Qt 5.
#pragma once

#include <QImageIOPlugin>

class IifPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "iif.json")

 public:
  // "iif" named by the caller (or by a file's suffix) is always ours; with no
  // name, a readable device is ours when its header is a plausible IIF
  // header, since IIF has no magic number.
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};
