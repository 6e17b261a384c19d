// Floating-point column compressors.
