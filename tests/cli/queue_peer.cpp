// A second program on a queue file, for tests of what two programs see of one queue: it opens the
// queue, makes one change or reads it, and closes it again, as a zendra-cli run does.
//
//   queue_peer FILE remove ID     exit 0 when the item was removed
//   queue_peer FILE list TASK     one line per item: "id state"

#include "publish/publish_queue.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace zendra;
    if (argc != 4) {
        std::cerr << "usage: queue_peer FILE remove ID | queue_peer FILE list TASK\n";
        return 2;
    }
    std::string error;
    const std::unique_ptr<PublishQueue> queue = PublishQueue::Open(std::filesystem::path(argv[1]), &error);
    if (!queue) {
        std::cerr << error << "\n";
        return 1;
    }
    const std::string command = argv[2];
    if (command == "remove") {
        return queue->remove(std::atoll(argv[3])) ? 0 : 1;
    }
    if (command == "list") {
        for (const QueueItem& item : queue->items(argv[3])) {
            std::cout << item.id << " " << static_cast<int>(item.state) << "\n";
        }
        return 0;
    }
    return 2;
}
