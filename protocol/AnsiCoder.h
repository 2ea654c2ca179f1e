#pragma once
// DIN 66019 II telegram coder: the methods that the driver base offers (they use no driver state).
namespace zov {

class AnsiCoder {
 public:
};

}  // namespace zov
