namespace pelmo {
int foundation_placeholder() { return 0; }
} // namespace pelmo
