/*
 * Gives sources default answers: an empty position and a failed probe.
 */
#include "gps/gps_data_source.h"

namespace Pexlor::GPS {

GPSPosition GPSDataSource::GetPosition() { return GPSPosition(); }

bool GPSDataSource::Probe(const sunvex::str_t&, int32_t, GpsProbeListener*) { return false; }

}  // namespace Pexlor::GPS
