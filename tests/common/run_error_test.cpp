// Error scopes: the cleanups of the open scopes run innermost first before the
// handler, a fault inside a cleanup goes on to the scopes around it, and a scope
// that closed (at its end or early) runs nothing.
#include "common/run_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ran;  // the cleanups and the handler, in the order they ran

void say(const char* what, uint16_t code) { ran += std::string(what) + std::to_string(code) + " "; }
void outer_cleanup(uint16_t code) { say("outer", code); }
void middle_cleanup(uint16_t code) { say("middle", code); }
void inner_cleanup(uint16_t code) { say("inner", code); }
// A cleanup that itself meets a run-time error.
void faulting_cleanup(uint16_t code) {
  say("faulting", code);
  run_error(5);
}
// Shows the order to the death test and ends the child.
void ending_handler(uint16_t code, uint32_t) {
  say("handler", code);
  std::fprintf(stderr, "[%s]\n", ran.c_str());
  std::fflush(stderr);
  std::_Exit(42);
}

TEST(RunErrorScopes, CleanupsRunInnermostFirstThenTheHandler) {
  struct Case {
    const char* what;
    void (*body)();
    const char* order;
  };
  const Case cases[] = {
      {"three nested scopes",
       [] {
         const RunErrorScope outer(outer_cleanup);
         const RunErrorScope middle(middle_cleanup);
         const RunErrorScope inner(inner_cleanup);
         run_error(101);
       },
       "\\[inner101 middle101 outer101 handler101 \\]"},
      {"a scope that ended and one closed early run nothing",
       [] {
         const RunErrorScope outer(outer_cleanup);
         { const RunErrorScope ended(inner_cleanup); }
         RunErrorScope middle(middle_cleanup);
         middle.close();
         run_error(2);
       },
       "\\[outer2 handler2 \\]"},
      {"a fault inside a cleanup goes on to the scopes around it",
       [] {
         const RunErrorScope outer(outer_cleanup);
         const RunErrorScope faulting(faulting_cleanup);
         const RunErrorScope inner(inner_cleanup);
         run_error(101);
       },
       "\\[inner101 faulting101 outer5 handler5 \\]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          set_run_error_handler(ending_handler);
          c.body();
        },
        ::testing::ExitedWithCode(42), c.order);
  }
}

TEST(RunErrorScopes, ScopesCloseAtTheirEndInAnyOrderOfClosing) {
  EXPECT_EQ(open_run_error_scopes(), 0);
  {
    const RunErrorScope outer(outer_cleanup);
    RunErrorScope middle(middle_cleanup);
    {
      const RunErrorScope inner(inner_cleanup);
      EXPECT_EQ(open_run_error_scopes(), 3);
      middle.close();  // out of turn: unlinked where it is
      EXPECT_EQ(open_run_error_scopes(), 2);
    }
    EXPECT_EQ(open_run_error_scopes(), 1);
  }
  EXPECT_EQ(open_run_error_scopes(), 0);
}

TEST(RunErrorScopes, AFaultInTheHandlerEndsThroughTheDefaultHandler) {
  EXPECT_EXIT(
      {
        set_run_error_handler([](uint16_t, uint32_t) { run_error(106); });
        run_error(2);
      },
      ::testing::ExitedWithCode(99), "Runtime error 106");
}

}  // namespace
