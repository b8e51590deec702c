/* Both FFGL exports, but plugMain fails every request, initialisation first. */
#include <stdint.h>

typedef union {
    uint32_t uintValue;
    void* pointerValue;
} Mixed;

__attribute__((visibility("default"))) Mixed plugMain(uint32_t code, Mixed input, void* instance) {
    (void)code;
    (void)input;
    (void)instance;
    Mixed result;
    result.pointerValue = 0;
    result.uintValue = 0xFFFFFFFFu;
    return result;
}

__attribute__((visibility("default"))) void SetLogCallback(void (*sink)(char*)) { (void)sink; }
