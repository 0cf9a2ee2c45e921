#include "update/ServiceClient.h"

#include "core/Error.h"
#include "platform/LocalPipe.h"

#include <thread>

namespace update {

namespace {

using namespace std::chrono_literals;

// The service reports the download's progress as it goes, so a minute without a word means it hangs.
constexpr std::chrono::milliseconds kLaterAnswerPatience = 60s;
// How often a listening caller is asked whether it still wants to listen.
constexpr auto kListenSlice = 250ms;

} // namespace

void askUpdateService(const QString& pipeName, const std::function<std::uint32_t()>& trustedServer,
                      std::chrono::milliseconds firstAnswerPatience,
                      const std::function<void(const service::Message&)>& tell,
                      const std::function<bool()>& keepListening)
{
    const std::string name = "The update service " + pipeName.toStdString();
    try {
        std::chrono::milliseconds patience = firstAnswerPatience;
        auto deadline = std::chrono::steady_clock::now() + patience;
        std::unique_ptr<platform::PipeConnection> pipe;
        while (!pipe) {
            try {
                pipe = platform::connectToPipe(pipeName, deadline);
            } catch (const core::Error&) {
                // The pipe may not be there yet, because a service that is starting makes it in a
                // moment.
                if (std::chrono::steady_clock::now() + kListenSlice >= deadline || !keepListening())
                    throw;
                std::this_thread::sleep_for(kListenSlice);
            }
        }
        const std::uint32_t server = pipe->serverProcessId();
        const std::uint32_t service = trustedServer();
        if (service == 0 || server != service)
            throw core::Error("its pipe is served by process " + std::to_string(server) +
                              ", not by the service's process " + std::to_string(service) + ": it is not believed");
        pipe->write(service::encode(service::UpdateRequest{}), deadline);

        service::MessageReader reader;
        while (keepListening()) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw core::Error("it did not answer within " +
                                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
                                  " s");
            const std::optional<std::string> bytes = pipe->read(
                service::kMaxMessageBytes + 2, std::min(deadline, std::chrono::steady_clock::now() + kListenSlice));
            if (!bytes)
                continue;
            if (bytes->empty())
                throw core::Error("it closed the pipe before it was done");
            reader.append(*bytes);
            while (const std::optional<service::Message> message = reader.next()) {
                if (std::holds_alternative<service::UpdateRequest>(*message))
                    throw service::ProtocolError("it asked what only a caller asks");
                if (const auto* failed = std::get_if<service::Failed>(&*message)) {
                    // The reason names the service, so that whoever reads it learns that the
                    // service failed, not this process.
                    service::Failed named = *failed;
                    named.reason = "the update service " + pipeName.toStdString() + ": " + failed->reason;
                    return tell(named);
                }
                tell(*message);
                if (service::isEnd(*message))
                    return;
            }
            patience = kLaterAnswerPatience;
            deadline = std::chrono::steady_clock::now() + patience;
        }
    } catch (const service::ProtocolError& error) {
        throw core::Error(name + " said something malformed", error.what());
    } catch (const core::Error& error) {
        throw core::Error(name, error.withCause());
    }
}

} // namespace update
