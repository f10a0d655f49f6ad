#pragma once
// The one place that knows which back-end class the 3D engine object is.
// The program links the CPU back-end's factory (engine_factory_cpu.cpp);
// tests of the driver link a factory of their own.

class CCalc3D;
class CKelvoAppSettings;

CCalc3D* CreateCalc3DEngine(CKelvoAppSettings& app);
