namespace pelmo::platform {
int platform_placeholder() { return 0; }
} // namespace pelmo::platform
