// Keeps the library non-empty until its first facility lands.
namespace ostrel::platform_detail {
int placeholder = 0;
}
