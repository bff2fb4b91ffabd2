/*
 * Maps a caught exception to an exit code and message by rethrowing it and letting the first
 * matching handler decide.
 */
#include "cli/exit_codes.h"

#include <new>

#include "files/image_file.h"
#include "host/front.h"

namespace kestrin::cli {

ExitReason ExitFor(std::exception_ptr error) {
  try {
    // `error` must hold an exception. NoOutput has to be caught before std::exception, its base,
    // or it would exit with 1.
    std::rethrow_exception(error);
  } catch (const NoOutput& e) {
    return {kNoOutput, e.what()};
  } catch (const front::Refused& e) {
    return {kRefused, e.what()};
  } catch (const files::WriteError& e) {  // a write that failed once under way: the run failed
    return {kFailed, e.what()};
  } catch (const files::FileError& e) {
    return {kRefused, e.what()};
  } catch (const std::bad_alloc&) {
    return {kFailed, "out of memory"};
  } catch (const std::exception& e) {
    return {kFailed, e.what()};
  } catch (...) {
    return {kFailed, "unknown error"};
  }
}

}  // namespace kestrin::cli
