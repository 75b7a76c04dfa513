#pragma once
// What a sensor's pipeline draws: the 3-D view (axes, the box of interest, the point cloud and
// the velocity arrows, into the view's frame buffer through its camera) and the sensor's column
// (its two input images and the flow's colour map with the wheel's legend). The shaders,
// buffers, frame buffer and camera are the pipeline's own members (KinectOpticalFlow), bound
// here at construction; this part sets them up and draws with them.
//
// Main thread only (the one that owns the GL context). Nothing waits for the GPU. A shader that
// did not load draws nothing; the pipeline logs the load. Never fails outward.

#include "ofEasyCam.h"
#include "ofMain.h"

class SensorViews {
public:
	// The pipeline's members this part draws with (references kept: they outlive this part).
	struct Members {
		ofFbo& viewFbo;
		ofEasyCam& cam;
		ofVbo& arrowVbo;
		ofVbo& pointCloudVbo;
		const ofShader& pointCloudShader;
		const ofShader& arrowShader;
		const ofShader& intensityShader;
		const ofShader& viewerShader;
		const ofShader& wheelShader;
		const ofShader& wheelLegendShader;
	};
	// What one 3-D view shows.
	struct ViewScene {
		ofVec3f boxSize;            // the box of interest, standing on the floor (metres)
		bool pointCloud = true;     // draw the point cloud
		bool velocityArrow = false; // draw the velocity arrows
		float intensity = 100;      // brightness of the point cloud
		const ofTexture* input = nullptr;     // the newest input image (the cloud's brightness)
		const ofTexture* position = nullptr;  // the position image
		const ofTexture* velocity = nullptr;  // the velocity image in use
	};
	// What the column shows.
	struct ColumnScene {
		float intensity = 100;      // brightness of the input images
		const ofTexture* currentInput = nullptr;
		const ofTexture* previousInput = nullptr;
		const ofTexture* flow = nullptr;
		bool velocityMap = true;    // draw the flow's colour map
		bool colourWheel = true;    // on the colour wheel (else hue from the angle)
		float wheelScale = 1;       // the wheel's full length, pixels a frame
	};

	explicit SensorViews(const Members& members);
	SensorViews(const SensorViews&) = delete;
	SensorViews& operator=(const SensorViews&) = delete;

	// One vertex per pixel of a width x height image in each buffer, the camera over a view of
	// viewWidth x viewHeight, and the view's frame buffer (multisampled, cleared to nothing).
	// GL thread; never fails.
	void setup(int imageWidth, int imageHeight, int viewWidth, int viewHeight);
	// Renders the 3-D view into the view's frame buffer; the scene's textures must be set.
	// GL thread; never fails.
	void renderView(const ViewScene& scene);
	// Draws the column at x in the current target: each image w x h, one below the other, the
	// legend legendSize square at legendTop; the scene's textures must be set. From the colour
	// map on, the current colour is white. GL thread; never fails.
	void drawColumn(float x, float w, float h, int legendSize, float legendTop, const ColumnScene& scene);

private:
	Members m;
	int pixelCount = 0;
};
