// Hands work to the GTK main thread from any thread; the one road back from the runtime.
#pragma once

#include <functional>

namespace tessary::desktop {

// Queues `work` on the default main context (GTK's thread). Work queued after the loop has
// ended never runs and is destroyed with the context.
void post_to_main(std::function<void()> work);

}  // namespace tessary::desktop
