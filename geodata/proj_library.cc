#include "geodata/proj_library.h"

#include <dlfcn.h>

namespace Pexlor::GeoDatabase {

namespace {

#ifndef TRELMOSS_PROJ_LIBRARY
#define TRELMOSS_PROJ_LIBRARY "libproj.so"
#endif

template <class F>
bool bind(void* handle, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  return slot != nullptr;
}

const ProjLibrary* open_library() {
  // Kept open for the life of the process: contexts and transformations made through it
  // may be in use until the end. Bound lazily, as a linked library is: resolving every
  // function of PROJ and its libraries at once would cost more than the opening itself.
  void* handle = dlopen(TRELMOSS_PROJ_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static ProjLibrary table;
  ProjLibrary& t = table;
#define TRELMOSS_BIND(name) bind(handle, #name, t.name)
  const bool whole = TRELMOSS_BIND(proj_context_create) && TRELMOSS_BIND(proj_context_destroy) &&
                     TRELMOSS_BIND(proj_context_set_enable_network) &&
                     TRELMOSS_BIND(proj_context_get_database_path) &&
                     TRELMOSS_BIND(proj_context_get_user_writable_directory) && TRELMOSS_BIND(proj_log_level) &&
                     TRELMOSS_BIND(proj_log_func) && TRELMOSS_BIND(proj_create) &&
                     TRELMOSS_BIND(proj_create_crs_to_crs) && TRELMOSS_BIND(proj_clone) &&
                     TRELMOSS_BIND(proj_destroy) && TRELMOSS_BIND(proj_is_crs) && TRELMOSS_BIND(proj_get_type) &&
                     TRELMOSS_BIND(proj_pj_info) && TRELMOSS_BIND(proj_trans_generic) && TRELMOSS_BIND(proj_errno) &&
                     TRELMOSS_BIND(proj_errno_reset) && TRELMOSS_BIND(proj_grid_get_info_from_database);
#undef TRELMOSS_BIND
  return whole ? &table : nullptr;
}

}  // namespace

const ProjLibrary* proj_library() {
  static const ProjLibrary* const library = open_library();  // a second caller waits for the first
  return library;
}

ProjPreload::ProjPreload() : thread_([] { (void)proj_library(); }) {}

ProjPreload::~ProjPreload() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace Pexlor::GeoDatabase
