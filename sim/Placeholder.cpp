// The simulated inverters are added here.
