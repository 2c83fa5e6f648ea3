// Keeps the support library non-empty until its helpers arrive.
namespace pelmo::test {
int support_placeholder() { return 0; }
} // namespace pelmo::test
