/*
 * Exposes the built-in WMV profiles and the AVI compressor lists as indexed collections for the
 * control, converting between std::string and QString. The profile collection reads media's list
 * on every call, while a compressor collection copies its names once, when aviVideo or aviAudio
 * builds it.
 */
#include "collections.h"

#include "media/compressors.h"
#include "media/wmv_profiles.h"

namespace videoedit {

namespace {

QStringList displayNames(const std::vector<media::Compressor>& list) {
    QStringList names;
    for (const media::Compressor& c : list) {
        names << QString::fromStdString(c.displayName);
    }
    return names;
}

} // namespace

// Counts every built-in profile, excluded ones too; callers filter with IsExcluded.
int WmvProfileCollection::Count() const {
    return static_cast<int>(media::systemWmvProfiles().size());
}

QString WmvProfileCollection::GetName(int index) const {
    const auto& list = media::systemWmvProfiles();
    if (index < 0 || index >= static_cast<int>(list.size())) {
        return {};
    }
    return QString::fromStdString(list[index].name);
}

bool WmvProfileCollection::IsExcluded(int index) const {
    return media::isSystemWmvProfileExcluded(index);
}

int WmvProfileCollection::IndexOfName(const QString& name) const {
    return media::indexOfSystemWmvProfile(name.toStdString());
}

CompressorCollection CompressorCollection::aviVideo() {
    return CompressorCollection(displayNames(media::aviVideoCompressors()));
}

CompressorCollection CompressorCollection::aviAudio() {
    return CompressorCollection(displayNames(media::aviAudioCompressors()));
}

QString CompressorCollection::GetName(int index) const {
    if (index < 0 || index >= names_.size()) {
        return {};
    }
    return names_.at(index);
}

} // namespace videoedit
