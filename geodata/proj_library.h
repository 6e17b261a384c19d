// PROJ, opened at run time rather than linked.
//
// PROJ brings about thirty shared libraries of its own (network transfer, TLS, Kerberos,
// LDAP, TIFF, SQLite); linked, the dynamic loader maps and relocates all of them before the
// program's first line runs, which is a third of the viewer's start before it can open its
// window. Opened here, they load on a thread of their own (`ProjPreload`, started by the
// viewer at once), beside the window's set-up, and are ready by the time the map document's
// first spatial reference needs them. Programs that start no preload open PROJ on the first
// spatial reference.
#pragma once

#include <proj.h>

#include <thread>

namespace Pexlor::GeoDatabase {

// The PROJ functions the spatial references use, under their own names.
struct ProjLibrary {
  decltype(&::proj_context_create) proj_context_create;
  decltype(&::proj_context_destroy) proj_context_destroy;
  decltype(&::proj_context_set_enable_network) proj_context_set_enable_network;
  decltype(&::proj_context_get_database_path) proj_context_get_database_path;
  decltype(&::proj_context_get_user_writable_directory) proj_context_get_user_writable_directory;
  decltype(&::proj_log_level) proj_log_level;
  decltype(&::proj_log_func) proj_log_func;
  decltype(&::proj_create) proj_create;
  decltype(&::proj_create_crs_to_crs) proj_create_crs_to_crs;
  decltype(&::proj_clone) proj_clone;
  decltype(&::proj_destroy) proj_destroy;
  decltype(&::proj_is_crs) proj_is_crs;
  decltype(&::proj_get_type) proj_get_type;
  decltype(&::proj_pj_info) proj_pj_info;
  decltype(&::proj_trans_generic) proj_trans_generic;
  decltype(&::proj_errno) proj_errno;
  decltype(&::proj_errno_reset) proj_errno_reset;
  decltype(&::proj_grid_get_info_from_database) proj_grid_get_info_from_database;
};

// PROJ's functions: the first call opens the library (a caller meanwhile waits for it), the
// later ones return the same table. Null when the library cannot be opened or lacks one of
// the functions; every spatial reference is then invalid and nothing is reprojected.
const ProjLibrary* proj_library();

// Opens PROJ on a thread of its own from now on; the destructor waits for that thread.
class ProjPreload {
 public:
  ProjPreload();
  ~ProjPreload();
  ProjPreload(const ProjPreload&) = delete;
  ProjPreload& operator=(const ProjPreload&) = delete;

 private:
  std::thread thread_;
};

}  // namespace Pexlor::GeoDatabase
