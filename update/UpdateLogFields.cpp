#include "update/UpdateLogFields.h"

namespace update {

namespace {

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

core::LogFields versionListFailedFields(const service::VersionsChecked& checked)
{
    if (checked.listFailure.empty())
        return {};
    return {{QStringLiteral("outcome"), QStringLiteral("failed")},
            {QStringLiteral("reason"), text(checked.listFailure)}};
}

core::LogFields versionFields(const service::VersionsChecked& checked)
{
    core::LogFields fields{
        {QStringLiteral("local"), checked.localVersion.text()},
        {QStringLiteral("remote"), checked.remoteVersion.text()},
        {QStringLiteral("update"), checked.updateNeeded ? QStringLiteral("yes") : QStringLiteral("no")}};
    if (checked.signatureMissing)
        fields.emplace_back(QStringLiteral("signature"), QStringLiteral("missing"));
    // A release that is published again is fetched again even though its version is the same, so
    // the publication times are logged too.
    const auto publication = [](const std::optional<PublicationTime>& time) {
        return time ? text(time->text()) : QStringLiteral("none");
    };
    if (checked.localPublished || checked.remotePublished) {
        fields.emplace_back(QStringLiteral("local-published"), publication(checked.localPublished));
        fields.emplace_back(QStringLiteral("remote-published"), publication(checked.remotePublished));
    }
    return fields;
}

core::LogFields deliveryFields(const service::Delivery& delivery)
{
    core::LogFields fields;
    const auto tried = [&](const QString& way, bool used, const std::string& failure) {
        if (used)
            fields.emplace_back(way, QStringLiteral("used"));
        if (!failure.empty())
            fields.insert(fields.end(),
                          {{way, QStringLiteral("failed")}, {way + QStringLiteral("-reason"), text(failure)}});
    };
    tried(QStringLiteral("kept"), delivery.route.fromKept, delivery.route.keptFailure);
    tried(QStringLiteral("delta"), delivery.route.byDelta, delivery.route.deltaFailure);
    fields.emplace_back(QStringLiteral("waited-ms"), QString::number(delivery.waited.count()));
    if (!delivery.holders.empty())
        fields.emplace_back(QStringLiteral("holder"), text(delivery.holders));
    return fields;
}

} // namespace update
