#pragma once

// The control's collections: what a list of WMV profiles or compressors offers.

#include <QString>
#include <QStringList>

namespace videoedit {

// The WMVProfiles collection: the built-in WMV profiles.
class WmvProfileCollection {
public:
    int Count() const;
    QString GetName(int index) const;           // empty when out of range
    bool IsExcluded(int index) const;           // true: this machine cannot write it
    int IndexOfName(const QString& name) const; // -1 when no profile has that name
};

// The VideoCompressors and AudioCompressors collections.
class CompressorCollection {
public:
    explicit CompressorCollection(QStringList names) : names_(std::move(names)) {}
    static CompressorCollection aviVideo(); // media::aviVideoCompressors(), in order
    static CompressorCollection aviAudio(); // media::aviAudioCompressors(), in order

    int Count() const { return static_cast<int>(names_.size()); }
    QString GetName(int index) const; // empty when out of range

private:
    QStringList names_;
};

} // namespace videoedit
