#include "core/db/writer_identity.h"

namespace {

WriterIdentity::Source& installedSource()
{
    // Set once by the session while the program starts, read by every write.
    static WriterIdentity::Source source;
    return source;
}

} // namespace

void WriterIdentity::setSource(Source source)
{
    installedSource() = std::move(source);
}

WriterIdentity WriterIdentity::current()
{
    const Source& source = installedSource();
    return source ? source() : WriterIdentity{};
}
