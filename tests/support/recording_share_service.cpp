/*
 * Keeps shared documents in memory, or fails with the code a test has set.
 */
#include "support/recording_share_service.h"

#include <stdexcept>

RecordingShareService& RecordingShareService::install()
{
    auto service = std::make_unique<RecordingShareService>();
    RecordingShareService& installed = *service;
    ShareService::install(std::move(service));
    return installed;
}

QCoro::Task<> RecordingShareService::share(QByteArray bytes, QString fileName)
{
    // A failed share is not recorded; its exception reaches the caller through the awaited task.
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    shares.append({bytes, fileName});
    co_return;
}
