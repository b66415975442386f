// thread_probe: exits 0 when this process cannot start a thread (run under the
// resource limits a test puts on a program), 1 when it can.
#include <pthread.h>

namespace {
void* nothing(void*) { return nullptr; }
}  // namespace

int main() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, nothing, nullptr) != 0) return 0;
  pthread_join(thread, nullptr);
  return 1;
}
